#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/kit/testing/loopback_listener.h"

namespace zendor::influx {

// A server on a loopback port that accepts every connection and never
// answers, holding each open until it is destroyed, which closes them.
class HungServer {
 public:
  HungServer() : listener_(kit::testing::ListenOnLoopback(&port_)) {
    thread_ = std::thread([this] { Serve(); });
  }

  ~HungServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    std::lock_guard lock(mu_);
    for (int connection : connections_) close(connection);
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Connections accepted so far: one per attempt.
  std::size_t Connections() const {
    std::lock_guard lock(mu_);
    return connections_.size();
  }

 private:
  void Serve() {
    for (;;) {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::lock_guard lock(mu_);
      connections_.push_back(connection);
    }
  }

  int port_ = 0;  // before listener_, which sets it
  int listener_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<int> connections_;
};

}  // namespace zendor::influx
