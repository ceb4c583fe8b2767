/*
 * Walks a configuration tree, either a directory or a ".zip" archive rooted at its "config"
 * folder, and turns what it finds into typed documents and Starlark library files. Scan makes the
 * path absolute, picks the tree kind from the extension and walks it, handing each entry to Visit.
 * Visit loads ".star" files as libraries keyed by base name and passes ".yml"/".yaml" files
 * through Read and ParseBytes. ParseBytes decodes and validates the file, refuses a repeated
 * (name, kind) pair and inlines external report scripts. Append then files the document into the
 * list for its kind. The first error stops the walk, and seen_ persists across scans, so later
 * scans share the uniqueness check.
 */
#include "config/scan/scanner.h"

#include <filesystem>

#include "config/envelope.h"
#include "config/yaml/yaml_keys.h"
#include "config/yaml/yaml_parse.h"
#include "logger/process.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Documents and scripts are small; a bundle entry beyond this is refused
// rather than inflated into memory.
constexpr size_t kMaxArchiveFileSize = 32 << 20;

// The text from the last "." of the last path element, or empty.
std::string_view Extension(std::string_view path) {
  size_t dot = path.rfind('.');
  // The dot must lie after the last slash: "a.d/file" has its dot at 1 and a slash at 3 after it,
  // so it yields empty, while "lib/x.star" yields ".star". The match is case-sensitive.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return {};
  return path.substr(dot);
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  // "lib/b/helpers.star" gives "helpers.star"; a path with no slash is already a base name.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  // A path with no slash gives ".", so a join with it still gives a relative path.
  return slash == std::string_view::npos ? "." : std::string(path.substr(0, slash));
}

// Resolves "." and ".." and collapses separators of a relative path; ".."
// elements that climb above the start are kept in front.
std::string CleanRelativePath(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  // The loop runs once past the last slash so the final element is seen; slash then equals size
  // and start becomes size + 1, which ends the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view element = path.substr(start, slash - start);
    if (element == "..") {
      // A ".." cancels the previous element unless that is itself a kept "..", so climbs pile up
      // in front: "a/../../b" gives "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else {
        kept.push_back(element);
      }
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    start = slash + 1;
  }
  std::string clean;
  for (auto element : kept) {
    if (!clean.empty()) clean += '/';
    clean += element;
  }
  // A path that cancels out entirely, such as "a/..", becomes ".".
  return clean.empty() ? "." : clean;
}

// Every document alternative is a pointer to a type with Metadata, so one generic lambda yields
// the key used for seen_.
std::pair<std::string, std::string> NameAndKind(const Document& document) {
  return std::visit(
      [](const auto& typed) { return std::make_pair(typed->Metadata.Name, typed->Metadata.Kind); },
      document);
}

}  // namespace

errors::Error Scanner::Scan(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return errors::Errorf("{}: {}", path, ec.message());
  std::string abs = absolute.lexically_normal().string();
  // lexically_normal keeps a trailing slash, and with it Extension would find nothing, so "b.zip/"
  // would be walked as a directory. The size check keeps "/" intact.
  if (abs.size() > 1 && abs.back() == '/') abs.pop_back();

  std::unique_ptr<FileTree> root;
  const bool zip = Extension(abs) == ".zip";
  if (zip) {
    // Entries larger than kMaxArchiveFileSize are refused by the tree when they are opened.
    auto archive = OpenZipTree(abs, "config", kMaxArchiveFileSize);
    if (!archive) return archive.error();
    root = std::move(*archive);
  } else {
    // A missing path or a plain file only fails later, when the walk stats its root.
    root = OpenDirectoryTree(abs);
  }
  auto err = root->Walk([&](const std::string& walk_path, const WalkEntry* entry,
                            const errors::Error& walk_error) {
    // Only a missing walk root comes without an entry.
    if (zip && entry == nullptr) {
      return errors::Errorf(
          "{}: {}; an archive keeps its documents under config/ (bundle.yml beside that folder)",
          walk_path, walk_error);
    }
    // Visit gets the same tree, so a document's external scripts are read from the tree that holds
    // the document.
    return Visit(*root, walk_path, entry, walk_error);
  });
  if (err) return errors::Errorf("scanning {}: {}", abs, err);
  return {};
}

errors::Error Scanner::Visit(const FileTree& root, const std::string& path, const WalkEntry* entry,
                             const errors::Error& walk_error) {
  // On a walk error the entry may be null, so this check must come before entry is used.
  if (walk_error) return errors::Errorf("{}: {}", path, walk_error);
  if (entry->is_dir) return {};
  std::string_view extension = Extension(entry->name);
  if (extension == ".star") {
    auto library = Load(root, path);
    if (!library) return library.error();
    // The key is the base name, so a later "lib/b/helpers.star" replaces an earlier
    // "lib/a/helpers.star".
    Starlark[std::string(BaseName(path))] = *library;
    return {};
  }
  if (extension != ".yml" && extension != ".yaml") return {};
  auto document = Read(root, path);
  if (!document) return document.error();
  // A document is stored only after it has been decoded, validated, found unique and had its
  // scripts filled.
  Append(*document);
  return {};
}

void Scanner::Append(const Document& document) {
  std::visit(
      [this](const auto& typed) {
        using T = std::remove_const_t<typename std::decay_t<decltype(typed)>::element_type>;
        // The choice is made at compile time from the pointer's element type. Any type other than
        // the four named ones lands in Sources.
        if constexpr (std::is_same_v<T, DevicesDocument>) {
          for (const auto& device : typed->Devices.Items) {
            logger::Debug("read config for device", "device", device->Name, "address",
                          device->Host, "origin", device->Origin);
          }
          Devices.push_back(typed);
        } else if constexpr (std::is_same_v<T, IncludeDocument>) {
          Includes.push_back(typed);
        } else if constexpr (std::is_same_v<T, Profile>) {
          Profiles.push_back(typed);
        } else if constexpr (std::is_same_v<T, ReportsDocument>) {
          Reports.push_back(typed);
        } else {
          Sources.push_back(typed);
        }
      },
      document);
}

errors::Result<Document> Scanner::Read(const FileTree& root, const std::string& file) {
  auto content = root.ReadFile(file);
  if (!content) return tl::unexpected(errors::Errorf("{}: {}", file, content.error()));
  return ParseBytes(*content, root, file);
}

errors::Result<Document> Scanner::ParseBytes(std::string_view content, const FileTree& root,
                                             const std::string& file) {
  auto node = ParseYaml(content);
  if (!node) return tl::unexpected(errors::Errorf("{}: {}", file, node.error()));
  KeyTrace trace;
  SecretVariableTrace secrets;
  auto any = DecodeAny(*node, file, checker_);
  if (!any) return tl::unexpected(errors::Errorf("{}: {}", file, any.error()));
  SecretVariables.insert(secrets.Names().begin(), secrets.Names().end());
  // This is skipped when the parsed node is empty, since it then has no keys to check.
  if (*node) WarnUnknownKeys(trace, **node, file);
  auto document = any->Validate();
  if (!document) return tl::unexpected(errors::Errorf("{}: {}", file, document.error()));

  auto key = NameAndKind(*document);
  // emplace keeps the first file. A second document with the same name and kind fails, even when
  // it comes from a later scan, and the message names both files.
  auto [first, inserted] = seen_.emplace(key, file);
  if (!inserted) {
    return tl::unexpected(
        errors::Errorf("{}: '{}' also present in {}", file, key.first, first->second));
  }
  // The filled copy replaces the parsed reports document, so the caller stores the version with
  // the inlined code.
  if (auto* reports = std::get_if<std::shared_ptr<const ReportsDocument>>(&*document)) {
    auto filled = ReadExternalScripts(*reports, root);
    if (!filled) return tl::unexpected(filled.error());
    return *filled;
  }
  return document;
}

errors::Result<std::shared_ptr<const ReportsDocument>> Scanner::ReadExternalScripts(
    std::shared_ptr<const ReportsDocument> document, const FileTree& root) {
  // The incoming document is shared and const, so the reports list is copied. Each changed report
  // and script is also copied, and the original is never modified.
  auto filled = std::make_shared<ReportsDocument>(*document);
  const std::string directory = DirName(document->Origin);
  for (auto& report : filled->Reports.Items) {
    // Inline scripts, which have no File, are left as they are.
    if (!report->Script || report->Script->File.empty()) continue;
    const std::string& file = report->Script->File;
    // Scripts come from the same tree as their document, never from
    // elsewhere on the machine: a leading "/" adds nothing to the join.
    std::string path = CleanRelativePath(directory + "/" + file);
    if (path == ".." || path.starts_with("../")) {
      return tl::unexpected(
          errors::Errorf("{}: script file '{}' of report {} is outside the configuration tree",
                         document->Origin, file, report->Name));
    }
    auto code = root.ReadFile(path);
    if (!code) return tl::unexpected(code.error());
    auto script = std::make_shared<Script>(*report->Script);
    script->Code = std::move(*code);
    script->Path = path;
    script->Line = 1;
    // The script is checked after its code is filled, under the cleaned path.
    if (auto err = CheckReportScript(*script, checker_)) {
      return tl::unexpected(errors::Errorf("{}: report {}: {}", document->Origin, report->Name, err));
    }
    auto copy = std::make_shared<Report>(*report);
    copy->Script = std::move(script);
    report = std::move(copy);
  }
  return filled;
}

errors::Result<std::shared_ptr<const StarlarkLibrary>> Scanner::Load(const FileTree& root,
                                                                    const std::string& file) {
  auto source = root.ReadFile(file);
  if (!source) return tl::unexpected(source.error());
  if (auto err = checker_.CheckLibrary(file, *source)) return tl::unexpected(err);
  return std::make_shared<const StarlarkLibrary>(StarlarkLibrary{file, std::move(*source)});
}

}  // namespace zendor::config
