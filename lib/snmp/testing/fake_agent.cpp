/*
 * Scripted UDP agent: the constructor binds a datagram socket on the given address, reads back the
 * port the system picked, and starts a thread that polls it. Each datagram received is counted and
 * passed to the handler, and every string the handler returns is sent back to the sender. The
 * destructor stops and joins that thread before closing the socket.
 */
#include "lib/snmp/testing/fake_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace snmplib::testing {

FakeAgent::FakeAgent(Handler handler, const std::string& address)
    : handler_(std::move(handler)) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  // Value-initialised, so sin_port is 0 and bind lets the system choose the port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  socklen_t length = sizeof(addr);
  if (fd_ < 0 || inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("fake agent: cannot bind");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

FakeAgent::~FakeAgent() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

void FakeAgent::Serve() {
  std::string buffer(65536, '\0');
  while (!stop_) {
    pollfd pfd{fd_, POLLIN, 0};
    // The 20 ms poll bounds how long the destructor waits for the thread to see stop_.
    if (poll(&pfd, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         &length);
    if (n < 0) continue;
    ++requests_;
    for (const std::string& answer : handler_(buffer.substr(0, static_cast<std::size_t>(n)))) {
      sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
}

}  // namespace snmplib::testing
