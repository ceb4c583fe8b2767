#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// A connection to an HTTP server, written and read raw.
namespace zendor::socket::testing {

class RawClient {
 public:
  // Connected to the unix socket at path.
  explicit RawClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // A TCP socket, connected only by ConnectToLoopback: it holds its
  // descriptor before the test takes the rest away.
  RawClient() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ConnectToLoopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    return connected_;
  }

  bool connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void EndWriting() { ::shutdown(fd_, SHUT_WR); }

  // What arrives until the server closes or, when the answer to one request
  // is wanted, until its header is complete; within 30 s.
  std::string Read(bool until_closed = true) {
    std::string got;
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 30'000) != 1) return got + "<no close within 30 s>";
      char buffer[4096];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
      if (!until_closed && got.find("\r\n\r\n") != std::string::npos) return got;
    }
  }

  // Whether nothing arrives, not even a close, for a moment: evidence that
  // the server has not taken the connection in (yet).
  bool Silent() {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 50) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace zendor::socket::testing
