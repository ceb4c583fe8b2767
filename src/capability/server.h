#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace grpc {
class Service;
}  // namespace grpc

namespace zendor::capability {

// The gRPC server on the host agent's unix socket (see ListenUnix for what
// the socket is). Connections of a peer that is neither this user nor root
// are closed unanswered.
class Server {
 public:
  // An empty path means TARVIX_SERVER_SOCKET_PATH, read when Run starts. The
  // stop waits for the calls in flight on one of stop_threads'.
  explicit Server(kit::runtime::BlockingPool& stop_threads, std::string socket_path = "");

  // Serves service as well; it must outlive Run. Call before Run.
  void RegisterService(grpc::Service* service);

  // Calls in flight have this long to finish once serving ends; those still
  // running then are cancelled, so that the stop is bounded.
  static constexpr std::chrono::seconds kStopGrace{10};

  // Serves until ctx ends, then stops: no new calls, calls in flight finish
  // within kStopGrace or are cancelled. No error after that stop. Errors:
  // "missing TARVIX_SERVER_SOCKET_PATH", ListenUnix's, or the server's own.
  kit::runtime::Task<kit::errors::Error> Run(kit::runtime::Context ctx);

 private:
  kit::runtime::BlockingPool& stop_threads_;
  std::string socket_path_;
  std::vector<grpc::Service*> services_;
};

}  // namespace zendor::capability
