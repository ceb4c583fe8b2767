/*
 * Writes a byte range to a descriptor until all of it is taken, and shares one stderr writer.
 */
#include "logger/fd_writer.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace zendor::logger {

kit::errors::Error WriteAll(int fd, std::string_view name, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      // Interrupted: retry the same range.
      if (errno == EINTR) continue;
      char text[128];
      std::string reason = ::strerror_r(errno, text, sizeof text);
      // Lower-cases the first letter so the reason reads on after "write <name>: ".
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
      return kit::errors::Errorf("write {}: {}", name, reason);
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::shared_ptr<Writer> StderrWriter() {
  // Function-local static: built once on the first call, then every caller shares it.
  static const auto writer = std::make_shared<FdWriter>(STDERR_FILENO, "/dev/stderr");
  return writer;
}

}  // namespace zendor::logger
