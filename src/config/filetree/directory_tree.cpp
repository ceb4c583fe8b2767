/*
 * Presents a file-system directory as a FileTree whose walk paths are relative to it, with "." for
 * the directory itself. Walk first checks that the directory exists and is a directory, then
 * WalkFrom visits each entry, lists its children, sorts them by name and descends into each.
 * ReadFile refuses any path IsValidTreePath rejects.
 */
#include <algorithm>
#include <filesystem>
#include <vector>

#include "config/filetree/file_tree.h"
#include "lib/kit/file/read.h"

namespace zendor::config {

namespace errors = kit::errors;
namespace fs = std::filesystem;

namespace {

class DirectoryTree final : public FileTree {
 public:
  explicit DirectoryTree(std::string directory) : directory_(std::move(directory)) {}

  errors::Error Walk(const WalkFunc& visit) const override {
    std::error_code ec;
    fs::file_status status = fs::status(directory_, ec);
    // The failure reaches the visitor with a null entry, and Walk returns whatever the visitor
    // returns, so an empty error makes the walk succeed.
    if (ec) return visit(".", nullptr, errors::Errorf("stat .: {}", ec.message()));
    // A file given as a directory would otherwise read as an empty tree.
    if (!fs::is_directory(status)) {
      return visit(".", nullptr, errors::New("stat .: not a directory"));
    }
    return WalkFrom(".", WalkEntry{".", true}, visit);
  }

  errors::Result<std::string> ReadFile(std::string_view path) const override {
    if (!IsValidTreePath(path)) {
      return tl::unexpected(errors::Errorf("open {}: invalid argument", path));
    }
    // Errors name the file as the tree does, relative to its root.
    return kit::file::ReadWholeFile(directory_ + "/" + std::string(path), {.shown_as = path});
  }

 private:
  std::string Full(const std::string& path) const {
    return path == "." ? directory_ : directory_ + "/" + path;
  }

  errors::Error WalkFrom(const std::string& path, const WalkEntry& entry,
                         const WalkFunc& visit) const {
    if (auto err = visit(path, &entry, {})) return err;
    if (!entry.is_dir) return {};
    std::vector<WalkEntry> children;
    std::error_code ec;
    // A failed open or a failed step ends the loop with ec set, and children read before a failed
    // step are still walked.
    for (fs::directory_iterator it(Full(path), ec), end; !ec && it != end; it.increment(ec)) {
      // Symbolic links are not followed into directories.
      std::error_code type_ec;
      // Both checks share type_ec, so an entry whose type cannot be read counts as a file.
      bool is_dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
      children.push_back(WalkEntry{it->path().filename().string(), is_dir});
    }
    if (ec) {
      // The directory is visited a second time, now with the error, and an empty return lets the
      // walk go on.
      if (auto err = visit(path, &entry, errors::Errorf("open {}: {}", path, ec.message()))) {
        return err;
      }
    }
    std::sort(children.begin(), children.end(),
              [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
    for (const auto& child : children) {
      std::string child_path = path == "." ? child.name : path + "/" + child.name;
      if (auto err = WalkFrom(child_path, child, visit)) return err;
    }
    return {};
  }

  std::string directory_;
};

}  // namespace

std::unique_ptr<FileTree> OpenDirectoryTree(std::string directory) {
  return std::make_unique<DirectoryTree>(std::move(directory));
}

}  // namespace zendor::config
