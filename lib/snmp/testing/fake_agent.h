#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace snmplib::testing {

// A UDP agent whose answers a test scripts: the handler gets each request
// datagram and returns the datagrams to send back. It listens on address, on a
// port from the system; "0.0.0.0" takes what is sent to any loopback address.
class FakeAgent {
 public:
  using Handler = std::function<std::vector<std::string>(const std::string& request)>;

  explicit FakeAgent(Handler handler, const std::string& address = "127.0.0.1");
  ~FakeAgent();

  std::uint16_t Port() const { return port_; }
  int Requests() const { return requests_.load(); }

 private:
  void Serve();

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace snmplib::testing
