/*
 * Splits a path at each slash and refuses it when any element is empty, "." or "..", so "a//b",
 * "/a" and "a/" all fail.
 */
#include "config/filetree/file_tree.h"

namespace zendor::config {

bool IsValidTreePath(std::string_view path) {
  if (path.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view element = path.substr(start, slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace zendor::config
