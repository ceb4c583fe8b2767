#include "lib/gnmi/connect.h"

#include <unistd.h>

#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/testing/loopback_listener.h"

namespace gnmilib {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// A peer that the system connects to and that never answers: a channel to it
// stays connecting, so its wait stays parked.
class SilentPeer {
 public:
  SilentPeer() : fd_(zendor::kit::testing::ListenOnLoopback(&port_)) {
    if (fd_ < 0) throw std::runtime_error("no loopback listener");
  }
  ~SilentPeer() { close(fd_); }

  std::shared_ptr<grpc::Channel> Dial() const {
    return grpc::CreateChannel(fmt::format("127.0.0.1:{}", port_),
                               grpc::InsecureChannelCredentials());
  }

 private:
  int port_ = 0;
  int fd_;
};

TEST(WaitReadyTest, FailsAtTheDeadlineWithTheLastState) {
  SilentPeer peer;
  auto err = runtime::Await(WaitReady(runtime::Runtime::Process().Blocking(), runtime::Background(),
                                      peer.Dial(), system_clock::now() + 300ms));
  EXPECT_EQ(err.Message().rfind("context deadline exceeded (last state ", 0), 0u) << err;
}

// One blocking thread: the parked wait shares it with other jobs, and a stop
// of the runtime does not wait for the wait's deadline.
TEST(WaitReadyTest, AParkedWaitHoldsNeitherTheBlockingPoolNorTheStop) {
  runtime::Runtime& process = runtime::Runtime::Process();
  process.Stop();
  process.Start(2, 1);
  SilentPeer peer;
  auto channel = peer.Dial();
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto waiting = runtime::SpawnFuture(
      WaitReady(process.Blocking(), ctx, channel, system_clock::now() + 10min));
  runtime::WaitFor("the channel to connect",
                   [&] { return channel->GetState(false) == GRPC_CHANNEL_CONNECTING; });
  EXPECT_TRUE(runtime::Pending(waiting));

  auto job = runtime::Await(runtime::RunBlocking(runtime::Runtime::Process().Blocking(), runtime::Background(), [] { return 42; }),
                            "a blocking job beside the parked wait");
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(*job, 42);

  cancel();
  EXPECT_EQ(runtime::Ready(waiting, "the cancelled wait").Message(), "context canceled");
  // The channel gives up connecting only after 20 s: well past this bound.
  auto stopping = std::async(std::launch::async, [&process] { process.Stop(); });
  runtime::Ready(stopping, "the runtime to stop", 10s);
  process.Start();
}

}  // namespace
}  // namespace gnmilib
