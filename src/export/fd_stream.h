#pragma once

#include <atomic>
#include <ostream>
#include <streambuf>
#include <vector>

namespace zendor::exporter {

// An output stream on a descriptor it does not own (standard output) whose
// writes wait for room with poll(2), a piece of at most PIPE_BUF bytes at a
// time, so that a write waiting on a reader that does not read can be given
// up: a pipe's blocking write could not be. Writes from one thread at a time;
// GiveUp from any.
class FdStream {
 public:
  explicit FdStream(int fd);
  ~FdStream();
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  std::ostream& Stream() { return stream_; }
  // From now on every write fails at once with ECANCELED, the one waiting
  // for room included.
  void GiveUp();

 private:
  class Buf final : public std::streambuf {
   public:
    Buf(int fd, int wake);

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    // Writes the buffer out; false with errno set when that failed.
    bool Drain();

    const int fd_;
    const int wake_;
    std::vector<char> buffer_;
  };

  const int wake_;  // an eventfd, readable once given up
  Buf buf_;
  std::ostream stream_;
};

}  // namespace zendor::exporter
