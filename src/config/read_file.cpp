/*
 * Reads a file's bytes in binary mode into one string; failing to open or read yields an error
 * naming the path and errno's text.
 */
#include "config/read_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zendor::config {

kit::errors::Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return tl::unexpected(kit::errors::Errorf("open {}: {}", path, std::strerror(errno)));
  std::stringstream content;
  content << file.rdbuf();
  // Only bad() counts as a read failure, since reaching the end of the file sets eof and fail but
  // not bad.
  if (file.bad()) {
    return tl::unexpected(kit::errors::Errorf("read {}: {}", path, std::strerror(errno)));
  }
  return content.str();
}

}  // namespace zendor::config
