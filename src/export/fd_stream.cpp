#include "export/fd_stream.h"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace zendor::exporter {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Writes all of data to fd, waiting for room; gives up once wake is readable.
bool WriteAll(int fd, int wake, const char* data, std::size_t size) {
  while (size > 0) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) {
      errno = ECANCELED;
      return false;
    }
    // A pipe with room takes up to PIPE_BUF bytes without blocking; a reader
    // gone shows as POLLERR, and the write then gives its cause (EPIPE).
    const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FdStream::FdStream(int fd)
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), buf_(fd, wake_), stream_(&buf_) {}

FdStream::~FdStream() {
  if (wake_ >= 0) ::close(wake_);
}

void FdStream::GiveUp() {
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

FdStream::Buf::Buf(int fd, int wake) : fd_(fd), wake_(wake), buffer_(kBufferSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool FdStream::Buf::Drain() {
  const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
  const bool written = WriteAll(fd_, wake_, pbase(), size);
  // What could not be written is dropped: the next batch starts afresh.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return written;
}

FdStream::Buf::int_type FdStream::Buf::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int FdStream::Buf::sync() { return Drain() ? 0 : -1; }

}  // namespace zendor::exporter
