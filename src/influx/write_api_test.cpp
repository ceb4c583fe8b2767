#include "influx/write_api.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <optional>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "influx/testing/capture_server.h"
#include "influx/testing/hung_server.h"
#include "influx/testing/logged_drops.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"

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

// With a dead server Close ends at one request time-out, however long each
// request could wait.
TEST(WriteAPICloseTest, CloseWithADeadServerEndsAtOneDeadline) {
  std::optional<HungServer> server(std::in_place);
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
  // The request still waits on the server, which ends it on closing; the
  // ticker was stopped by the close, so the API's tasks end without the clock
  // moving on. Left running, they would end while the process exits and tear
  // the transport down after the libraries under it.
  server.reset();
  runtime::WaitFor("the write API's tasks to end", [&] { return api.use_count() == 1; });
}

// An endpoint that answers, but late: what is written meanwhile goes in the
// next request, up to a full batch, not one flush interval's worth per request.
TEST(WriteAPISlowTest, ASlowEndpointGetsTheLinesWrittenMeanwhileInOneRequest) {
  CaptureServer server;
  server.HoldAnswers();
  runtime::ManualClock clock;
  WriteOptions options;
  options.BatchSize = 100;
  options.FlushInterval = 1s;
  auto service = std::make_unique<WriteService>(WriteURL(server.URL(), "o", "b"), "",
                                                NewCurlTransport(1h), options, clock,
                                                [] { return 0.0; }, logger::Logger());
  auto api = WriteAPIImpl::NewWriteAPI(std::move(service), options, clock, logger::Logger());
  clock.BlockUntilPending(1);  // the ticker sleeps
  runtime::Await(api->WritePoint(runtime::Background(), Points(1)));
  clock.Advance(1s);
  runtime::WaitFor("the first request", [&] { return server.Requests().size() == 1; });

  std::vector<std::future<kit::errors::Error>> writes;
  for (int i = 0; i < 10; ++i) {
    writes.push_back(runtime::SpawnFuture(api->WritePoint(runtime::Background(), Points(5))));
    clock.BlockUntilPending(1);
    clock.Advance(1s);
  }
  for (auto& write : writes) EXPECT_FALSE(runtime::Ready(write, "a write"));
  server.Release();
  runtime::WaitFor("the second request", [&] {
    if (clock.PendingTimers() > 0) clock.Advance(1s);
    return server.Requests().size() >= 2;
  });
  EXPECT_EQ(CountLines(server.Requests()[1].Body), 50u);
  runtime::Await(api->Close(runtime::Background()));
}

// An endpoint that takes connections and never answers. What is written
// during a hung attempt is taken at once into the retry buffer, oldest
// dropped over its line limit, instead of waiting out the request time-out;
// and the next attempt waits out the destination's back-off although the
// batch at the front is new: with the buffer full, the first back-off.
TEST(WriteAPIHungTest, AHungEndpointHoldsNoWriterAndKeepsToTheLineLimit) {
  std::optional<HungServer> server(std::in_place);
  runtime::ManualClock clock;
  WriteOptions options;
  options.BatchSize = 1;  // every write is a batch of its own
  options.FlushInterval = 1h;
  options.RetryBufferLimit = 10;
  auto log = std::make_shared<logger::CaptureWriter>();
  auto service = std::make_unique<WriteService>(WriteURL(server->URL(), "o", "b"), "",
                                                NewCurlTransport(2s), options, clock,
                                                [] { return 0.0; }, logger::Logger::New(log));
  auto api = WriteAPIImpl::NewWriteAPI(std::move(service), options, clock, logger::Logger());
  std::atomic<int> failed{0};
  api->SetWriteFailedCallback([&](const std::string&, const kit::errors::Error&, unsigned) {
    ++failed;
    return true;
  });
  auto write = [&] { runtime::Await(api->WritePoint(runtime::Background(), Points(1))); };

  write();
  runtime::WaitFor("the first attempt to time out", [&] { return failed == 1; });
  clock.BlockUntilPending(2);  // the ticker and the retry
  clock.Advance(5s);
  runtime::WaitFor("the retry", [&] { return server->Connections() == 2; });
  for (int i = 0; i < 30; ++i) write();
  EXPECT_EQ(failed, 1) << "the writes waited for the hung attempt";
  // 31 lines, 10 kept: the one being sent and the 9 newest.
  runtime::WaitFor("the oldest to be dropped", [&] { return LoggedDrops(*log) == 21; });

  runtime::WaitFor("the retry to time out", [&] { return failed == 2; });
  clock.BlockUntilPending(2);  // the ticker and the next retry
  write();  // over the limit: the batch that failed twice is dropped
  runtime::WaitFor("the failed batch to be dropped", [&] { return LoggedDrops(*log) == 22; });
  // The new front is due at once, but the destination waits out its back-off
  // all the same: 5 s, not the 10 s of a second pause, as the buffer is full.
  clock.BlockUntilPending(2);
  EXPECT_EQ(server->Connections(), 2u);
  clock.Advance(5s - 1ms);
  EXPECT_EQ(server->Connections(), 2u);
  clock.Advance(1ms);
  runtime::WaitFor("the next attempt", [&] { return server->Connections() == 3; });

  // With the server gone the final flush fails too: every line of the 32
  // written is given up on.
  server.reset();
  EXPECT_EQ(runtime::Await(api->Close(runtime::Background())), 32u);
  runtime::WaitFor("the write API's tasks to end", [&] { return api.use_count() == 1; });
}

// A writer of one-line batches whose first post hangs on an endpoint that
// never answers, with a batch of two lines waiting behind it.
struct HungWrite {
  HungWrite() {
    WriteOptions options;
    options.BatchSize = 1;
    options.FlushInterval = 1h;
    auto service = std::make_unique<WriteService>(WriteURL(server.URL(), "o", "b"), "",
                                                  NewCurlTransport(1h), options, clock,
                                                  [] { return 0.0; }, logger::Logger::New(log));
    api = WriteAPIImpl::NewWriteAPI(std::move(service), options, clock, logger::Logger::New(log));
    runtime::Await(api->WritePoint(runtime::Background(), Points(1)));
    runtime::WaitFor("the attempt to reach the server", [&] { return server.Connections() == 1; });
    runtime::Await(api->WritePoint(runtime::Background(), Points(2)));
  }

  HungServer server;
  runtime::ManualClock clock;
  std::shared_ptr<logger::CaptureWriter> log = std::make_shared<logger::CaptureWriter>();
  std::shared_ptr<WriteAPIImpl> api;
};

// A close that gives up on a hung endpoint while a batch waits for the write
// task still names every line it gives up on, that one included.
TEST(WriteAPIHungTest, ACloseThatGivesUpLogsEveryLineItDrops) {
  HungWrite hung;
  auto& log = hung.log;
  auto& api = hung.api;

  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto closed = runtime::SpawnFuture(api->Close(ctx));
  cancel();
  EXPECT_EQ(runtime::Ready(closed, "the close"), 3u);
  runtime::WaitFor("the write API's tasks to end", [&] { return api.use_count() == 1; });
  EXPECT_EQ(LoggedDrops(*log), 3u) << "lines given up without a word";
}

// An endpoint that answers every post after 3 s, slower than lines come: what
// is written meanwhile is taken at once, holding no writer back, and goes
// joined whole into the next request, not batch by batch.
TEST(WriteAPISlowTest, ASlowEndpointHoldsNoWriterAndGetsFullRequests) {
  CaptureServer server;
  server.AnswerAfter(3s);
  runtime::ManualClock clock;
  WriteOptions options;  // batches of 5,000 lines
  auto service = std::make_unique<WriteService>(WriteURL(server.URL(), "o", "b"), "",
                                                NewCurlTransport(20s), options, clock,
                                                [] { return 0.0; }, logger::Logger());
  auto api = WriteAPIImpl::NewWriteAPI(std::move(service), options, clock, logger::Logger());
  clock.BlockUntilPending(1);  // the ticker sleeps
  // Report runs of 100 lines, a flush tick after every fifth.
  for (int i = 1; i <= 155; ++i) {
    runtime::Await(api->WritePoint(runtime::Background(), Points(100)), "a write");
    if (i % 5 == 0) {
      clock.Advance(1s);
      clock.BlockUntilPending(1);
    }
  }
  EXPECT_EQ(server.Answered(), 0u) << "a writer waited for the endpoint";
  runtime::WaitFor("the second request", [&] { return server.Requests().size() == 2; });
  runtime::Await(api->Flush(runtime::Background()), "the flush");
  std::vector<std::size_t> lines;
  for (const auto& request : server.Requests()) lines.push_back(CountLines(request.Body));
  EXPECT_EQ(lines, (std::vector<std::size_t>{500, 15000}));
  runtime::Await(api->Close(runtime::Background()));
}

// Lines coming in faster than requests of a batch each could carry to a slow
// endpoint: each request takes all that came during the one before, so the
// retry buffer never fills and nothing is lost.
TEST(WriteAPISlowTest, ASlowEndpointLosesNothingAtARateBatchSizedRequestsCannotCarry) {
  CaptureServer server;
  server.AnswerAfter(200ms);
  runtime::ManualClock clock;
  WriteOptions options;
  options.BatchSize = 1000;
  options.RetryBufferLimit = 10000;
  auto log = std::make_shared<logger::CaptureWriter>();
  auto service = std::make_unique<WriteService>(WriteURL(server.URL(), "o", "b"), "",
                                                NewCurlTransport(20s), options, clock,
                                                [] { return 0.0; }, logger::Logger::New(log));
  auto api = WriteAPIImpl::NewWriteAPI(std::move(service), options, clock, logger::Logger());
  // Three batches during each request: twice what batch-sized requests carry.
  for (int round = 0; round < 10; ++round) {
    const std::size_t sent = server.Requests().size();
    for (int i = 0; i < 3; ++i) {
      runtime::Await(api->WritePoint(runtime::Background(), Points(1000)), "a write");
    }
    runtime::WaitFor("the next request", [&] { return server.Requests().size() > sent; });
  }
  EXPECT_EQ(runtime::Await(api->Close(runtime::Background())), 0u);
  EXPECT_EQ(LoggedDrops(*log), 0u);
  std::size_t lines = 0;
  for (const auto& request : server.Requests()) lines += CountLines(request.Body);
  EXPECT_EQ(lines, 30000u);
}

// A slow endpoint refusing (400) every request that holds a bad line, one
// batch in ten holding one: a refused request goes again batch by batch side
// by side, not one after the other while the lines behind it pile up, so only
// the batches holding a bad line are lost.
TEST(WriteAPISlowTest, ABadLineOnASlowEndpointCostsOnlyItsBatch) {
  CaptureServer server;
  server.AnswerAfter(300ms);
  server.Refuse("bad", 400);
  runtime::ManualClock clock;
  WriteOptions options;
  options.BatchSize = 100;  // a batch each write
  options.RetryBufferLimit = 2000;
  auto log = std::make_shared<logger::CaptureWriter>();
  auto service = std::make_unique<WriteService>(WriteURL(server.URL(), "o", "b"), "",
                                                NewCurlTransport(20s), options, clock,
                                                [] { return 0.0; }, logger::Logger::New(log));
  auto api = WriteAPIImpl::NewWriteAPI(std::move(service), options, clock, logger::Logger());
  // Ten batches a second for 4 s: the producer's pace, not a wait.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_until(start + i * 100ms);
    const bool bad = i % 10 == 5;
    runtime::Await(api->WritePoint(runtime::Background(), Points(bad ? 99 : 100)), "a write");
    if (bad) runtime::Await(api->WriteRecord(runtime::Background(), "bad v=1"), "a bad line");
  }
  EXPECT_EQ(runtime::Await(api->Close(runtime::Background())), 400u);
  EXPECT_EQ(LoggedDrops(*log), 400u);
}

// Closes side by side on a machine whose every core is busy: by the time a
// close that gives up returns, it has logged every line it counts, each loss
// naming its destination, although the buffer task still held a batch.
TEST(WriteAPIHungTest, UnderLoadACloseThatGivesUpHasLoggedEveryLineWhenItReturns) {
  // Every core kept busy for the test's length.
  struct Hogs {
    Hogs() {
      for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        threads.emplace_back([this] {
          while (busy.load(std::memory_order_relaxed)) {
          }
        });
      }
    }
    ~Hogs() {
      busy = false;
      for (auto& thread : threads) thread.join();
    }
    std::atomic<bool> busy{true};
    std::vector<std::thread> threads;
  } hogs;
  auto close_one = [] {
    HungWrite hung;
    auto& server = hung.server;
    auto& log = hung.log;
    auto& api = hung.api;
    auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
    auto closed = runtime::SpawnFuture(api->Close(ctx));
    // Written while the close waits for the hung attempt: the buffer task
    // holds it, as the write task takes nothing then.
    auto late = runtime::SpawnFuture(api->WritePoint(runtime::Background(), Points(4)));
    cancel();
    const std::size_t counted = runtime::Ready(closed, "the close");
    const std::size_t logged = LoggedDrops(*log);
    std::size_t unnamed = 0;
    for (const auto& entry : log->Entries()) {
      auto line = nlohmann::json::parse(entry);
      const bool loss = line["m"].get<std::string>().find("dropped") != std::string::npos &&
                        line.contains("lines");
      if (loss && line.value("destination", "") != server.URL() + "/api/v2/write") {
        ++unnamed;
      }
    }
    runtime::Ready(late, "the late write");
    runtime::WaitFor("the write API's tasks to end", [&] { return api.use_count() == 1; });
    return std::tuple{counted, logged, unnamed};
  };
  std::vector<std::future<std::tuple<std::size_t, std::size_t, std::size_t>>> closes;
  for (int i = 0; i < 12; ++i) closes.push_back(std::async(std::launch::async, close_one));
  for (auto& close : closes) {
    auto [counted, logged, unnamed] = runtime::Ready(close, "a close", 60s);
    EXPECT_GE(counted, 3u);
    EXPECT_EQ(logged, counted) << "lines given up without a word before the close returned";
    EXPECT_EQ(unnamed, 0u) << "losses that name no destination";
  }
}

TEST(CountLinesTest, Cases) {
  EXPECT_EQ(CountLines(""), 1u);
  EXPECT_EQ(CountLines("a\nb\n"), 2u);
  EXPECT_EQ(CountLines("a\nb"), 2u);
}

}  // namespace
}  // namespace zendor::influx
