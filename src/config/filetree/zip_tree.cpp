#include <zip.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "config/filetree/file_tree.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Deeper entries are left out: configuration bundles nest a few levels, and
// the walk recurses once per level.
constexpr size_t kMaxDepth = 64;

// One directory or file of the archive. A node holds only its own name, so
// a long path costs its length once rather than once per level.
struct Node {
  bool is_dir = false;
  // The entry read for a file name; unset for a directory only.
  std::optional<zip_uint64_t> index;
  // Entries of a directory, in lexical order of their names.
  std::map<std::string, Node, std::less<>> children;
};

// The path's elements, or nothing when it is deeper than kMaxDepth.
std::optional<std::vector<std::string_view>> Elements(std::string_view path) {
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (true) {
    if (elements.size() == kMaxDepth) return std::nullopt;
    size_t slash = path.find('/', start);
    elements.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return elements;
    start = slash + 1;
  }
}

class ZipTree final : public FileTree {
 public:
  ZipTree(zip_t* archive, std::string walk_root, size_t max_file_size)
      : archive_(archive, zip_discard),
        walk_root_(std::move(walk_root)),
        max_file_size_(max_file_size) {
    root_.is_dir = true;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
      if (raw == nullptr) continue;
      std::string_view name = raw;
      bool is_dir = !name.empty() && name.back() == '/';
      if (is_dir) name.remove_suffix(1);
      // Names that are absolute, climb out of the archive or nest too deep
      // are never offered.
      if (!IsValidTreePath(name)) continue;
      auto elements = Elements(name);
      if (!elements) continue;
      Add(*elements, is_dir, static_cast<zip_uint64_t>(i));
    }
  }

  errors::Error Walk(const WalkFunc& visit) const override {
    const Node* start = walk_root_ == "." ? &root_ : Find(walk_root_);
    if (start == nullptr) {
      return visit(walk_root_, nullptr,
                   errors::Errorf("open {}: file does not exist", walk_root_));
    }
    std::string path = walk_root_;
    return WalkFrom(path, *start, visit);
  }

  errors::Result<std::string> ReadFile(std::string_view path) const override {
    std::string name(path);
    if (!IsValidTreePath(name)) {
      return tl::unexpected(errors::Errorf("open {}: invalid argument", name));
    }
    const Node* found = Find(name);
    if (found == nullptr || !found->index) {
      return tl::unexpected(errors::Errorf("open {}: file does not exist", name));
    }
    auto too_large = [&] {
      return errors::Errorf("open {}: file larger than {} bytes", name, max_file_size_);
    };
    zip_stat_t stat;
    if (zip_stat_index(archive_.get(), *found->index, 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) && stat.size > max_file_size_) {
      return tl::unexpected(too_large());
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
        zip_fopen_index(archive_.get(), *found->index, 0), zip_fclose);
    if (!file) {
      return tl::unexpected(
          errors::Errorf("open {}: {}", name, zip_strerror(archive_.get())));
    }
    // The recorded size may lie; stop reading at the limit whatever it says.
    std::string content;
    char buffer[65536];
    while (true) {
      zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) {
        return tl::unexpected(
            errors::Errorf("read {}: {}", name, zip_file_strerror(file.get())));
      }
      if (n == 0) break;
      content.append(buffer, static_cast<size_t>(n));
      if (content.size() > max_file_size_) return tl::unexpected(too_large());
    }
    return content;
  }

 private:
  // Every element but the last is a directory; the last is one too for a
  // directory entry, else a file whose first entry wins.
  void Add(const std::vector<std::string_view>& elements, bool is_dir, zip_uint64_t index) {
    Node* node = &root_;
    for (size_t i = 0; i < elements.size(); ++i) {
      auto child = node->children.find(elements[i]);
      if (child == node->children.end()) {
        child = node->children.emplace(std::string(elements[i]), Node{}).first;
      }
      node = &child->second;
      if (i + 1 < elements.size() || is_dir) node->is_dir = true;
    }
    if (!is_dir && !node->index) node->index = index;
  }

  const Node* Find(std::string_view path) const {
    auto elements = Elements(path);
    if (!elements) return nullptr;
    const Node* node = &root_;
    for (std::string_view element : *elements) {
      auto child = node->children.find(element);
      if (child == node->children.end()) return nullptr;
      node = &child->second;
    }
    return node;
  }

  // path is the node's walk path; children extend it in place, so the walk
  // keeps one buffer however deep it goes.
  errors::Error WalkFrom(std::string& path, const Node& node, const WalkFunc& visit) const {
    size_t slash = path.rfind('/');
    WalkEntry entry{slash == std::string::npos ? path : path.substr(slash + 1), node.is_dir};
    if (auto err = visit(path, &entry, {})) return err;
    if (!node.is_dir) return {};
    const bool top = path == ".";
    const size_t length = top ? 0 : path.size();
    for (const auto& [name, child] : node.children) {
      path.resize(length);
      if (!top) path += '/';
      path += name;
      if (auto err = WalkFrom(path, child, visit)) return err;
    }
    return {};
  }

  std::unique_ptr<zip_t, decltype(&zip_discard)> archive_;
  std::string walk_root_;
  size_t max_file_size_;
  Node root_;
};

}  // namespace

errors::Result<std::unique_ptr<FileTree>> OpenZipTree(const std::string& archive,
                                                      std::string walk_root,
                                                      size_t max_file_size) {
  int code = 0;
  zip_t* opened = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (opened == nullptr) {
    if (code == ZIP_ER_NOZIP) {
      return tl::unexpected(errors::Errorf("open {}: {}", archive, ErrNotZipArchive));
    }
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    auto err = errors::Errorf("open {}: {}", archive, zip_error_strerror(&error));
    zip_error_fini(&error);
    return tl::unexpected(err);
  }
  return std::make_unique<ZipTree>(opened, std::move(walk_root), max_file_size);
}

}  // namespace zendor::config
