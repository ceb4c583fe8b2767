#include "lib/kit/file/write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>

namespace zendor::kit::file {

namespace errors = kit::errors;

namespace {

errors::Error Failure(const std::string& path, std::string_view step, int code) {
  return errors::Errorf("write {}: {}: {}", path, step, std::strerror(code));
}

// 0, or the errno of the failed write.
int WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string Directory(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

errors::Error WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Failure(path, "create temporary file", errno);
  // Every failure below leaves the old file as it was and no temporary file.
  auto abandon = [&](std::string_view step, int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return Failure(path, step, code);
  };
  if (int code = WriteAll(fd, content)) return abandon("write", code);
  // mkostemp makes the file 0600 whatever the umask; the mode is set exactly.
  if (::fchmod(fd, mode) != 0) return abandon("chmod", errno);
  if (::fsync(fd) != 0) return abandon("sync", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon("close", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("rename", errno);
  // The rename itself survives a crash only once the directory is synced.
  int dir = ::open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zendor::kit::file
