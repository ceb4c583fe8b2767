#pragma once

#include <future>
#include <string>
#include <vector>

#include "capability/server.h"
#include "capability/testing/host_agent_client.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::capability::testing {

// A Server serving services until Stop or destruction.
class RunningServer {
 public:
  // Waits until path accepts connections (or Run has ended). An empty
  // server_path lets the server take its path from the environment.
  RunningServer(const std::string& path, const std::vector<grpc::Service*>& services,
                const std::string& server_path)
      : server_(kit::runtime::Runtime::Process().Blocking(), server_path) {
    for (grpc::Service* service : services) server_.RegisterService(service);
    auto [ctx, cancel] = kit::runtime::WithCancel(kit::runtime::Background());
    cancel_ = cancel;
    run_ = kit::runtime::SpawnFuture(server_.Run(ctx));
    kit::runtime::WaitFor("the server to accept or end", [&] {
      return Connectable(path) ||
             run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  ~RunningServer() {
    if (run_.valid()) Stop();
  }

  // Stops the server and gives Run's outcome.
  kit::errors::Error Stop() {
    cancel_();
    return kit::runtime::Ready(run_, "the server to stop");
  }

 private:
  Server server_;
  kit::runtime::CancelFunc cancel_;
  std::future<kit::errors::Error> run_;
};

}  // namespace zendor::capability::testing
