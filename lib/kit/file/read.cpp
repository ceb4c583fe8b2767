#include "lib/kit/file/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zendor::kit::file {

namespace errors = kit::errors;

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

const char* OpenFailure(int code, bool follow_links) {
  // O_NOFOLLOW reports a link as a loop.
  if (code == ELOOP && !follow_links) return "symbolic link not followed";
  return std::strerror(code);
}

}  // namespace

errors::Result<std::string> ReadWholeFile(const std::string& path, const ReadOptions& options) {
  std::string_view name = options.shown_as.empty() ? std::string_view(path) : options.shown_as;
  // Non-blocking, so that opening a FIFO returns at once and is refused below.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!options.follow_links) flags |= O_NOFOLLOW;
  Descriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    return tl::unexpected(errors::Errorf("open {}: {}", name, OpenFailure(errno, options.follow_links)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return tl::unexpected(errors::Errorf("open {}: {}", name, std::strerror(errno)));
  }
  if (S_ISDIR(info.st_mode)) return tl::unexpected(errors::Errorf("read {}: is a directory", name));
  if (!S_ISREG(info.st_mode)) return tl::unexpected(errors::Errorf("open {}: not a regular file", name));

  // The size from fstat is only a hint: files under /proc report 0 and a file
  // may grow while it is read.
  std::string content;
  if (info.st_size > 0) {
    content.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), options.max_size) + 1);
  }
  char buffer[65536];
  while (content.size() <= options.max_size) {
    std::size_t want = std::min(sizeof buffer, options.max_size + 1 - content.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errors::Errorf("read {}: {}", name, std::strerror(errno)));
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return tl::unexpected(errors::Errorf("read {}: file larger than {} bytes", name, options.max_size));
}

}  // namespace zendor::kit::file
