/*
 * Presents a zip archive as a read-only FileTree. The constructor indexes every entry name once:
 * files_ maps a file path to its index in the archive, directories_ holds each directory that is
 * listed or implied by a deeper name, and children_ lists each directory's entries. Walk then
 * visits from the walk root depth-first in lexical order, and ReadFile reads one file entry into
 * memory by its index under a size limit. The tree owns the archive handle and discards it when
 * the tree goes, so nothing is ever written back.
 */
#include <zip.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "config/file_tree.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// A name without a slash belongs to the archive root ".", so "a.txt" gives "." while "a/b/c.txt"
// gives "a/b".
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// "a/b/c.txt" gives "c.txt"; a name without a slash is returned whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class ZipTree final : public FileTree {
 public:
  ZipTree(zip_t* archive, std::string walk_root, size_t max_file_size)
      : archive_(archive, zip_discard),
        walk_root_(std::move(walk_root)),
        max_file_size_(max_file_size) {
    // The root is a directory before any entry is read, so an empty archive still walks from ".".
    directories_.insert(".");
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
      if (raw == nullptr) continue;
      std::string name = raw;
      // A trailing slash marks a directory entry; it is removed so that "docs/" and the parent of
      // "docs/x" name the same path.
      bool is_dir = !name.empty() && name.back() == '/';
      if (is_dir) name.pop_back();
      // Names that are absolute or climb out of the archive are never offered.
      if (!IsValidTreePath(name)) continue;
      if (is_dir) {
        AddDirectory(name);
      } else if (files_.emplace(name, static_cast<zip_uint64_t>(i)).second) {
        AddChild(name);
      }
    }
  }

  errors::Error Walk(const WalkFunc& visit) const override {
    // A missing walk root calls the visitor once, with a null entry and a "does not exist" error,
    // and Walk returns what the visitor returns.
    if (!directories_.count(walk_root_) && !files_.count(walk_root_)) {
      return visit(walk_root_, nullptr,
                   errors::Errorf("open {}: file does not exist", walk_root_));
    }
    return WalkFrom(walk_root_, visit);
  }

  errors::Result<std::string> ReadFile(std::string_view path) const override {
    std::string name(path);
    if (!IsValidTreePath(name)) {
      return tl::unexpected(errors::Errorf("open {}: invalid argument", name));
    }
    // Only files_ is searched, so a directory path gets "does not exist".
    auto found = files_.find(name);
    if (found == files_.end()) {
      return tl::unexpected(errors::Errorf("open {}: file does not exist", name));
    }
    auto too_large = [&] {
      return errors::Errorf("open {}: file larger than {} bytes", name, max_file_size_);
    };
    zip_stat_t stat;
    // When the stat succeeds and records a size above the limit, the entry is refused before it is
    // opened. A failed stat or an unrecorded size falls through to the bounded read below.
    if (zip_stat_index(archive_.get(), found->second, 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) && stat.size > max_file_size_) {
      return tl::unexpected(too_large());
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
        zip_fopen_index(archive_.get(), found->second, 0), zip_fclose);
    if (!file) {
      return tl::unexpected(
          errors::Errorf("open {}: {}", name, zip_strerror(archive_.get())));
    }
    // The recorded size may lie; stop reading at the limit whatever it says.
    std::string content;
    // With a 100 KiB limit, a 200 KiB entry fails after its second 64 KiB chunk at 128 KiB, so
    // memory stays within the limit plus one chunk.
    char buffer[65536];
    while (true) {
      zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) {
        return tl::unexpected(
            errors::Errorf("read {}: {}", name, zip_file_strerror(file.get())));
      }
      if (n == 0) break;
      content.append(buffer, static_cast<size_t>(n));
      // A file of exactly max_file_size_ bytes passes; only a larger one is refused.
      if (content.size() > max_file_size_) return tl::unexpected(too_large());
    }
    return content;
  }

 private:
  // Registration climbs the path until it reaches a directory already known or the root. For
  // "a/b/c.txt", AddChild puts "c.txt" under "a/b", then "b" under "a", then "a" under ".".
  void AddDirectory(const std::string& path) {
    if (!directories_.insert(path).second) return;
    AddChild(path);
  }

  void AddChild(const std::string& path) {
    std::string parent = Parent(path);
    children_[parent].insert(BaseName(path));
    if (parent != ".") AddDirectory(parent);
  }

  // The visitor sees each path before its children. The first error from any call stops the whole
  // walk and is returned. Children of "." get no "./" prefix.
  errors::Error WalkFrom(const std::string& path, const WalkFunc& visit) const {
    WalkEntry entry{BaseName(path), directories_.count(path) > 0};
    if (auto err = visit(path, &entry, {})) return err;
    if (!entry.is_dir) return {};
    auto children = children_.find(path);
    if (children == children_.end()) return {};
    for (const auto& child : children->second) {
      std::string child_path = path == "." ? child : path + "/" + child;
      if (auto err = WalkFrom(child_path, visit)) return err;
    }
    return {};
  }

  std::unique_ptr<zip_t, decltype(&zip_discard)> archive_;
  std::string walk_root_;
  size_t max_file_size_;
  // Tree path to entry index, the key for zip_stat_index and zip_fopen_index.
  std::map<std::string, zip_uint64_t> files_;
  // Every directory path, listed or implied, plus ".".
  std::set<std::string> directories_;
  // Directory path to the names of its entries, in lexical order.
  std::map<std::string, std::set<std::string>> children_;
};

}  // namespace

// Opens the archive read-only. On failure the libzip code becomes its message through a
// zip_error_t, which has to be finished once the text is formatted.
errors::Result<std::unique_ptr<FileTree>> OpenZipTree(const std::string& archive,
                                                      std::string walk_root,
                                                      size_t max_file_size) {
  int code = 0;
  zip_t* opened = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (opened == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    auto err = errors::Errorf("open {}: {}", archive, zip_error_strerror(&error));
    zip_error_fini(&error);
    return tl::unexpected(err);
  }
  return std::make_unique<ZipTree>(opened, std::move(walk_root), max_file_size);
}

}  // namespace zendor::config
