#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::config {

struct WalkEntry {
  // The last element of the entry's path.
  std::string name;
  bool is_dir = false;
};

// Called for every entry of a walk, the walk root included. entry is null
// and walk_error set when the root cannot be found or is not a directory;
// for a directory that cannot be read it is called a second time with
// walk_error set. An error returned stops the walk and becomes the walk's
// result.
using WalkFunc = std::function<kit::errors::Error(
    const std::string& path, const WalkEntry* entry, const kit::errors::Error& walk_error)>;

// A read-only tree of files addressed by slash-separated paths relative to
// its root, such as "devices/site1.yml".
class FileTree {
 public:
  virtual ~FileTree() = default;

  // Walks depth first from the tree's walk root, the entries of each
  // directory in lexical order of their names.
  virtual kit::errors::Error Walk(const WalkFunc& visit) const = 0;

  // The whole content of a file. Paths with empty, "." or ".." elements or
  // a leading "/" are refused.
  virtual kit::errors::Result<std::string> ReadFile(std::string_view path) const = 0;
};

// A directory of the file system, walked from its top (".").
std::unique_ptr<FileTree> OpenDirectoryTree(std::string directory);

// The cause in OpenZipTree's error when the file is not a zip archive.
inline const kit::errors::Error& ErrNotZipArchive = kit::errors::Sentinel("Not a zip archive");

// A zip archive, walked from walk_root. Entries whose names are absolute,
// leave the archive or nest more than 64 levels deep are left out. A file
// larger than max_file_size cannot be read.
kit::errors::Result<std::unique_ptr<FileTree>> OpenZipTree(const std::string& archive,
                                                           std::string walk_root,
                                                           size_t max_file_size);

// Whether a slash-separated path stays inside its tree: not empty, no
// leading "/", and no empty, "." or ".." elements.
bool IsValidTreePath(std::string_view path);

}  // namespace zendor::config
