#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "gnmi/simulated_source.h"

namespace grpc {
class Server;
class ServerCredentials;
}  // namespace grpc

namespace zendor::gnmi {

// A gNMI server on loopback for tests that serves recordings through a
// simulated target per call: ONCE answers with the recordings and a sync
// response, STREAM replays until the client leaves. With a username set,
// calls must carry matching "username" and "password" metadata.
class TestTargetServer {
 public:
  struct Options {
    int port = 0;  // 0: a free port
    std::shared_ptr<grpc::ServerCredentials> credentials;  // null: insecure
    std::string username;
    std::string password;
  };

  TestTargetServer(const SimulatedPaths& data, Options options);
  ~TestTargetServer();

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Ends open calls and stops serving.
  void Stop();
  // While silent, STREAM calls stay open and send nothing: what the
  // recordings would send meanwhile is dropped.
  void SetSilent(bool silent);
  // Capabilities and ONCE calls answer delay after they come (or end when
  // their caller leaves first).
  void DelayAnswers(std::chrono::milliseconds delay);
  // The calls waiting out that delay now.
  std::size_t CallsDelayed() const;

 private:
  class Service;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace zendor::gnmi
