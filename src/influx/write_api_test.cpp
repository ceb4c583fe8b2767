#include "influx/write_api.h"

#include <unistd.h>

#include <cmath>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "influx/testing/capture_server.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::influx {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;

std::vector<Point> Points(int n) {
  std::vector<Point> points;
  for (int i = 0; i < n; ++i) points.push_back(Point{"m", {}, {{"v", std::int64_t{i}}}, {}});
  return points;
}

// An exporter may be built and dropped without ever being started.
TEST(WriteAPIOwnershipTest, DroppedAtOnceItsTasksStillStart) {
  // Never destroyed: the dropped buffer's ticker sleeps on it for good.
  static runtime::ManualClock& clock = *new runtime::ManualClock;
  WriteOptions options;
  auto service = std::make_unique<WriteService>(WriteURL("http://127.0.0.1:1", "o", "b"), "",
                                                NewCurlTransport(5s), options, clock,
                                                [] { return 0.0; }, logger::Logger());
  WriteAPIImpl::NewWriteAPI(std::move(service), options, clock, logger::Logger()).reset();
  clock.BlockUntilPending(1);  // the ticker's first step ran after the drop
}

class WriteAPITest : public ::testing::Test {
 protected:
  WriteAPITest() {
    WriteOptions options;
    auto service = std::make_unique<WriteService>(WriteURL(server_.URL(), "o", "b"), "",
                                                  NewCurlTransport(5s), options, clock_,
                                                  [] { return 0.0; }, logger::Logger());
    api_ = WriteAPIImpl::NewWriteAPI(std::move(service), options, clock_, logger::Logger());
    clock_.BlockUntilPending(1);  // the ticker sleeps
  }
  ~WriteAPITest() override { runtime::Await(api_->Close(runtime::Background())); }

  void Write(std::vector<Point> points) {
    runtime::Await(api_->WritePoint(runtime::Background(), std::move(points)));
  }

  // The lines of each request once n have arrived (bounded wait, generous for
  // a loaded machine).
  std::vector<std::size_t> AwaitRequests(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (server_.Requests().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    std::vector<std::size_t> lines;
    for (const auto& request : server_.Requests()) lines.push_back(CountLines(request.Body));
    return lines;
  }

  CaptureServer server_;
  runtime::ManualClock clock_;
  std::shared_ptr<WriteAPIImpl> api_;
};

TEST_F(WriteAPITest, OneWriteTravelsInOneRequestEvenAboveBatchSize) {
  Write(Points(6000));
  EXPECT_EQ(AwaitRequests(1), (std::vector<std::size_t>{6000}));
}

TEST_F(WriteAPITest, BatchSizeReachedFlushesAtOnce) {
  for (int i = 0; i < 4; ++i) Write(Points(1500));
  EXPECT_EQ(AwaitRequests(1), (std::vector<std::size_t>{6000}));
}

TEST_F(WriteAPITest, TickFlushesSmallerBuffer) {
  for (int i = 0; i < 3; ++i) Write(Points(1000));
  Write({});
  EXPECT_TRUE(server_.Requests().empty());
  clock_.Advance(1s);
  EXPECT_EQ(AwaitRequests(1), (std::vector<std::size_t>{3000}));
}

TEST_F(WriteAPITest, BadPointsAreSkippedAndTheRestWritten) {
  Write({Point{"a", {}, {{"v", 1.0}}, {}}, Point{"", {}, {{"v", 1.0}}, {}},
         Point{"c", {}, {{"n", std::nan("")}, {"v", 2.0}}, {}}});
  runtime::Await(api_->Flush(runtime::Background()));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Body, "a v=1 0\nc v=2 0\n");
}

TEST_F(WriteAPITest, CloseSendsWhatIsBuffered) {
  Write(Points(2));
  runtime::Await(api_->Close(runtime::Background()));
  EXPECT_EQ(AwaitRequests(1), (std::vector<std::size_t>{2}));
}

// No later write is needed to carry a failed batch: an endpoint that answers
// 503 for 12 s has the batch at the third attempt, 15 s after the first.
TEST_F(WriteAPITest, FailedBatchIsRetriedOnItsOwnTime) {
  server_.Reply(503);
  server_.Reply(503);
  Write(Points(2));
  clock_.Advance(1s);  // the tick sends it
  AwaitRequests(1);
  for (auto delay : {5s, 10s}) {  // the jitter at 0: the least delays
    clock_.BlockUntilPending(2);  // the ticker and the retry
    clock_.Advance(delay);
  }
  EXPECT_EQ(AwaitRequests(3), (std::vector<std::size_t>{2, 2, 2}));
}

// A server that takes connections and never answers; closing it resets them.
class SilentServer {
 public:
  SilentServer() : listener_(ListenOnLoopback(&port_)) {}
  ~SilentServer() { close(listener_); }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;  // before listener_, which sets it
  int listener_ = -1;
};

// With a dead server Close ends at one request time-out, however long each
// request could wait.
TEST(WriteAPICloseTest, CloseWithADeadServerEndsAtOneDeadline) {
  std::optional<SilentServer> server(std::in_place);
  runtime::ManualClock clock;
  WriteOptions options;
  options.BatchSize = 1;
  // The ticker sleeps through the close: it ends only if the close stops it.
  options.FlushInterval = 1h;
  auto service = std::make_unique<WriteService>(WriteURL(server->URL(), "o", "b"), "",
                                                NewCurlTransport(1h), options, clock,
                                                [] { return 0.0; }, logger::Logger());
  auto api = WriteAPIImpl::NewWriteAPI(std::move(service), options, clock, logger::Logger());
  runtime::Await(api->WritePoint(runtime::Background(), Points(1)));
  auto closed = runtime::SpawnFuture(api->Close(runtime::Background()));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (clock.PendingTimers() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(clock.PendingTimers(), 2u) << "Close armed no deadline";
  clock.Advance(options.HTTPRequestTimeout - 1ms);
  EXPECT_EQ(closed.wait_for(10ms), std::future_status::timeout);
  clock.Advance(1ms);
  EXPECT_EQ(closed.wait_for(30s), std::future_status::ready) << "Close outlived its deadline";
  // The request still waits on the server, which resets it on closing; the
  // ticker was stopped by the close, so the API's tasks end without the clock
  // moving on. Left running, they would end while the process exits and tear
  // the transport down after the libraries under it.
  server.reset();
  runtime::WaitFor("the write API's tasks to end", [&] { return api.use_count() == 1; });
}

TEST(CountLinesTest, Cases) {
  EXPECT_EQ(CountLines(""), 1u);
  EXPECT_EQ(CountLines("a\nb\n"), 2u);
  EXPECT_EQ(CountLines("a\nb"), 2u);
}

}  // namespace
}  // namespace zendor::influx
