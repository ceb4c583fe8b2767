#include "influx/write_api.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "influx/capture_server_test.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"

namespace zendor::influx {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;

std::vector<Point> Points(int n) {
  std::vector<Point> points;
  for (int i = 0; i < n; ++i) points.push_back(Point{"m", {}, {{"v", std::int64_t{i}}}, {}});
  return points;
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
  ~WriteAPITest() override { runtime::RunSync(api_->Close(runtime::Background())); }

  void Write(std::vector<Point> points) {
    runtime::RunSync(api_->WritePoint(runtime::Background(), std::move(points)));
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
  runtime::RunSync(api_->Flush(runtime::Background()));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Body, "a v=1 0\nc v=2 0\n");
}

TEST_F(WriteAPITest, CloseSendsWhatIsBuffered) {
  Write(Points(2));
  runtime::RunSync(api_->Close(runtime::Background()));
  EXPECT_EQ(AwaitRequests(1), (std::vector<std::size_t>{2}));
}

TEST(CountLinesTest, Cases) {
  EXPECT_EQ(CountLines(""), 1u);
  EXPECT_EQ(CountLines("a\nb\n"), 2u);
  EXPECT_EQ(CountLines("a\nb"), 2u);
}

}  // namespace
}  // namespace zendor::influx
