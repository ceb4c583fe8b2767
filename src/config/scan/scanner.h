#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/documents.h"
#include "config/filetree/file_tree.h"
#include "config/script_checker.h"
#include "config/secret_variables.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// A Starlark library file that report scripts reach through load().
struct StarlarkLibrary {
  // The file's walk path.
  std::string Path;
  std::string Source;
};

// Turns directories and zip bundles of configuration documents into typed
// documents and library files. Results accumulate over successive scans and
// are read by the caller afterwards; a document name may be used once per
// kind across all of them. Used by one task at a time.
class Scanner {
 public:
  // The checker must outlive the scanner.
  explicit Scanner(const ScriptChecker& checker) : checker_(checker) {}

  // Found documents, one list per kind, in the order read.
  std::vector<std::shared_ptr<const DevicesDocument>> Devices;
  std::vector<std::shared_ptr<const IncludeDocument>> Includes;
  std::vector<std::shared_ptr<const Profile>> Profiles;
  std::vector<std::shared_ptr<const ReportsDocument>> Reports;
  std::vector<std::shared_ptr<const SourcesDocument>> Sources;
  // Library file name (last path element) to the library last read under it.
  std::map<std::string, std::shared_ptr<const StarlarkLibrary>> Starlark;
  // The variables that secret settings of the documents read.
  config::SecretVariables SecretVariables;

  // Scans a directory, or a ".zip" archive from its "config" directory.
  // Errors read "scanning <absolute path>: <error>"; a path that cannot be
  // made absolute or an archive that cannot be opened gives its own error.
  // What was read before an error stays in the scanner.
  kit::errors::Error Scan(const std::string& path);

  // Handles one entry of a walk: ".star" files are loaded, ".yml" and
  // ".yaml" files read as documents, others skipped.
  kit::errors::Error Visit(const FileTree& root, const std::string& path, const WalkEntry* entry,
                           const kit::errors::Error& walk_error);

  kit::errors::Result<Document> Read(const FileTree& root, const std::string& file);

  // Decodes and validates one document read from file (its walk path),
  // refuses a second document of the same name and kind, and fills external
  // scripts of a reports document from the same tree.
  kit::errors::Result<Document> ParseBytes(std::string_view content, const FileTree& root,
                                           const std::string& file);

  // Reads and checks a library file.
  kit::errors::Result<std::shared_ptr<const StarlarkLibrary>> Load(const FileTree& root,
                                                                  const std::string& file);

 private:
  kit::errors::Result<std::shared_ptr<const ReportsDocument>> ReadExternalScripts(
      std::shared_ptr<const ReportsDocument> document, const FileTree& root);
  void Append(const Document& document);

  const ScriptChecker& checker_;
  // (name, kind) to the walk path of the first document read under it.
  std::map<std::pair<std::string, std::string>, std::string> seen_;
};

}  // namespace zendor::config
