#include "influx/write_service.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "influx/testing/capture_server.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"

namespace zendor::influx {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
namespace errors = kit::errors;

class WriteServiceTest : public ::testing::Test {
 protected:
  void Make(WriteOptions options = {}) {
    service_ = std::make_unique<WriteService>(
        WriteURL(server_.URL(), "org", "bucket"), "tok", NewCurlTransport(5s), options, clock_,
        [this] { return random_; }, logger::Logger::New(log_));
    service_->SetWriteFailedCallback([this](const std::string& batch, const errors::Error&,
                                            unsigned attempts) {
      failed_.push_back({batch, attempts});
      return true;
    });
  }

  Batch Lines(std::string text, std::size_t lines) {
    return Batch{std::move(text), lines, clock_.Now() + 180s, 0};
  }

  errors::Error Write(Batch batch) {
    service_->Enqueue(std::move(batch));
    return runtime::Await(service_->SendDue(runtime::Background()));
  }

  std::vector<std::string> Bodies() {
    std::vector<std::string> bodies;
    for (const auto& request : server_.Requests()) bodies.push_back(request.Body);
    return bodies;
  }

  CaptureServer server_;
  runtime::ManualClock clock_;
  double random_ = 0;
  std::unique_ptr<WriteService> service_;
  std::vector<std::pair<std::string, unsigned>> failed_;
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
};

TEST_F(WriteServiceTest, SendsGzipWithTokenAndQueryInOrder) {
  Make();
  ASSERT_FALSE(Write(Lines("m v=1 1\n", 1)));
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Target, "/api/v2/write?org=org&bucket=bucket&precision=ns");
  EXPECT_EQ(requests[0].Headers["Authorization"], "Token tok");
  EXPECT_EQ(requests[0].Headers["Content-Encoding"], "gzip");
  EXPECT_EQ(requests[0].Body, "m v=1 1\n");
  EXPECT_EQ(WriteURL("http://h/base/", "a b", "c&d"),
            "http://h/base/api/v2/write?org=a%20b&bucket=c%26d&precision=ns");
}

TEST_F(WriteServiceTest, RetriesServerErrorsAfterBackOffInOrder) {
  Make();
  server_.Reply(503);
  EXPECT_TRUE(Write(Lines("a\n", 1)));
  ASSERT_EQ(failed_.size(), 1u);
  EXPECT_EQ(failed_[0], (std::pair<std::string, unsigned>{"a\n", 0}));
  clock_.Advance(4900ms);  // random 0: the first retry waits 5 s
  ASSERT_FALSE(Write(Lines("b\n", 1)));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a\n"}));
  clock_.Advance(100ms);
  ASSERT_FALSE(Write(Lines("c\n", 1)));
  // The retry alone; once it is taken, what waited goes in one request.
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a\n", "a\n", "b\nc\n"}));
}

// Once a failing destination takes a batch, what waited goes in requests of
// whole batches up to the batch size in lines. A joined request that fails
// costs each of its batches one attempt: only the batch out of retries is
// dropped, and the one beside it is sent later.
TEST_F(WriteServiceTest, AfterASuccessWhatWaitedGoesJoinedEachBatchKeepingItsRetries) {
  WriteOptions options;
  options.BatchSize = 4;
  options.MaxRetries = 1;
  Make(options);
  server_.Reply(503);
  EXPECT_TRUE(Write(Lines("a\n", 1)));
  clock_.Advance(1s);
  EXPECT_FALSE(Write(Lines("b1\nb2\n", 2)));
  EXPECT_FALSE(Write(Lines("c\n", 1)));
  EXPECT_FALSE(Write(Lines("d1\nd2\n", 2)));
  server_.Reply(204);
  server_.Reply(503);
  clock_.Advance(4s);
  EXPECT_TRUE(runtime::Await(service_->SendDue(runtime::Background())));
  server_.Reply(503);
  clock_.Advance(5s);
  EXPECT_TRUE(runtime::Await(service_->SendDue(runtime::Background())));
  EXPECT_EQ(service_->DroppedLines(), 2u) << "b, out of retries";
  clock_.Advance(10s);
  EXPECT_FALSE(runtime::Await(service_->SendDue(runtime::Background())));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a\n", "a\n", "b1\nb2\nc\n", "b1\nb2\n",
                                                "c\n", "d1\nd2\n"}));
  EXPECT_EQ(failed_, (std::vector<std::pair<std::string, unsigned>>{
                         {"a\n", 0}, {"b1\nb2\nc\n", 0}, {"b1\nb2\n", 1}}));
  EXPECT_EQ(service_->DeliveredLines(), 4u);
  EXPECT_EQ(service_->QueuedBatches(), 0u);
}

// The final flush joins what waits and sends a refused request again at
// once, as long as its batches have retries left.
TEST_F(WriteServiceTest, TheFlushSendsAgainAtOnceWithinTheRetries) {
  Make();
  service_->Enqueue(Lines("a\n", 1));
  service_->Enqueue(Lines("b\n", 1));
  server_.Reply(503);
  server_.Reply(503);
  runtime::Await(service_->Flush(runtime::Background()));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a\nb\n", "a\nb\n", "a\nb\n"}));
  EXPECT_EQ(service_->DeliveredLines(), 2u);
  EXPECT_EQ(service_->DroppedLines(), 0u);
}

// A refused write is still a failed attempt: the callback logs and counts it.
TEST_F(WriteServiceTest, ClientErrorsReachTheCallbackButAreNotRetried) {
  Make();
  server_.Reply(400);
  errors::Error err = Write(Lines("a\n", 1));
  ASSERT_TRUE(err);
  EXPECT_EQ(errors::As<WriteFailure>(err)->Status, 400);
  EXPECT_EQ(failed_, (std::vector<std::pair<std::string, unsigned>>{{"a\n", 0}}));
  EXPECT_EQ(service_->QueuedBatches(), 0u);
  EXPECT_EQ(service_->DroppedLines(), 1u);
}

// Only the start of an error body is used; the rest is not read, even when
// the server announces far more than it sends.
TEST_F(WriteServiceTest, ErrorBodyIsReadOnlyAsFarAsItIsUsed) {
  Make();
  server_.Reply(400, "", std::string(1 << 20, 'e'), std::size_t{1} << 40);
  errors::Error err = Write(Lines("a\n", 1));
  ASSERT_TRUE(err);
  const auto* failure = errors::As<WriteFailure>(err);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->Status, 400) << failure->Text;
  EXPECT_EQ(failure->Text, "HTTP status 400: " + std::string(512, 'e'));
}

TEST_F(WriteServiceTest, TransportFailuresAreRetried) {
  WriteOptions options;
  service_ = std::make_unique<WriteService>(WriteURL("http://127.0.0.1:1", "o", "b"), "",
                                            NewCurlTransport(5s), options, clock_,
                                            [] { return 0.0; }, logger::Logger());
  errors::Error err = Write(Lines("a\n", 1));
  ASSERT_TRUE(err);
  EXPECT_EQ(errors::As<WriteFailure>(err)->Status, 0);
  EXPECT_EQ(errors::As<WriteFailure>(err)->Cause, "Couldn't connect to server");
  EXPECT_TRUE(err.Message().starts_with("post failed: ")) << err.Message();
  EXPECT_EQ(service_->QueuedBatches(), 1u);
}

// Through an outage of more failed attempts than a double's exponent holds,
// the back-off stays at its cap.
TEST_F(WriteServiceTest, BackOffStaysCappedThroughALongOutage) {
  WriteOptions options;
  options.MaxRetries = 2000;
  service_ = std::make_unique<WriteService>(WriteURL("http://127.0.0.1:1", "o", "b"), "",
                                            NewCurlTransport(5s), options, clock_,
                                            [] { return 0.5; }, logger::Logger());
  Batch batch = Lines("a\n", 1);
  batch.Expires = clock_.Now() + 1000h;
  service_->Enqueue(std::move(batch));
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(runtime::Await(service_->SendDue(runtime::Background()))) << i;
    // From the 6th failure on, 5 s·2⁵ is past the cap.
    if (i >= 5) {
      ASSERT_EQ(service_->NextDue(), clock_.Now() + 125s) << "after failure " << i + 1;
    }
    clock_.Advance(125s);
  }
}

// A destination that stays down gives one warning per cause, with its URL
// (no query: org and bucket are secrets), not one per batch; a success ends
// the cause.
TEST_F(WriteServiceTest, WarnsOncePerCauseInARow) {
  Make();
  auto warned = [this] {
    std::vector<std::string> messages;
    for (const auto& entry : log_->Entries()) {
      auto line = nlohmann::json::parse(entry);
      if (line["l"] == "warn") messages.push_back(line["m"]);
    }
    return messages;
  };
  server_.Reply(400);
  server_.Reply(400);
  server_.Reply(503);
  EXPECT_TRUE(Write(Lines("a\n", 1)));
  EXPECT_TRUE(Write(Lines("b\n", 1)));
  EXPECT_TRUE(Write(Lines("c\n", 1)));  // kept for a retry in 5 s
  clock_.Advance(5s);
  ASSERT_FALSE(Write(Lines("d\n", 1)));
  server_.Reply(400);
  EXPECT_TRUE(Write(Lines("e\n", 1)));
  const std::string failed = "export to " + server_.URL() + "/api/v2/write failed: HTTP status ";
  EXPECT_EQ(warned(), (std::vector<std::string>{failed + "400", failed + "503", failed + "400"}));
}

TEST_F(WriteServiceTest, RetryAfterDecidesTheDelay) {
  Make();
  server_.Reply(429, "Retry-After: 30\r\n");
  EXPECT_TRUE(Write(Lines("a\n", 1)));
  clock_.Advance(29s);
  ASSERT_FALSE(Write(Lines("b\n", 1)));
  EXPECT_EQ(server_.Requests().size(), 1u);
  clock_.Advance(1s);
  ASSERT_FALSE(Write(Lines("c\n", 1)));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a\n", "a\n", "b\nc\n"}));
}

// A server's Retry-After, however large, waits no longer than the maximum
// retry interval.
TEST_F(WriteServiceTest, RetryAfterIsCappedByTheMaximumInterval) {
  for (const char* seconds : {"1000", "9223372036854775807"}) {
    SCOPED_TRACE(seconds);
    Make();
    const auto earlier = Bodies().size();
    auto sent = [&] {
      auto all = Bodies();
      return std::vector<std::string>(all.begin() + earlier, all.end());
    };
    server_.Reply(503, std::string("Retry-After: ") + seconds + "\r\n");
    EXPECT_TRUE(Write(Lines("a\n", 1)));
    clock_.Advance(124s);
    ASSERT_FALSE(Write(Lines("b\n", 1)));
    EXPECT_EQ(sent(), (std::vector<std::string>{"a\n"}));
    clock_.Advance(1s);
    ASSERT_FALSE(Write(Lines("c\n", 1)));
    EXPECT_EQ(sent(), (std::vector<std::string>{"a\n", "a\n", "b\nc\n"}));
  }
}

// A server's Retry-After below the retry interval waits the retry interval.
TEST_F(WriteServiceTest, RetryAfterWaitsAtLeastTheRetryInterval) {
  for (const char* seconds : {"0", "3"}) {
    SCOPED_TRACE(seconds);
    Make();
    const auto earlier = Bodies().size();
    server_.Reply(503, std::string("Retry-After: ") + seconds + "\r\n");
    EXPECT_TRUE(Write(Lines("a\n", 1)));
    clock_.Advance(4s);
    ASSERT_FALSE(Write(Lines("b\n", 1)));
    EXPECT_EQ(Bodies().size(), earlier + 1);
    EXPECT_EQ(service_->NextDue(), clock_.Now() + 1s);
  }
}

// The queue is due at each retry and, when the next retry would come after
// the batch's expiry, at the expiry, where the batch is dropped and counted.
TEST_F(WriteServiceTest, DueAtEachRetryAndDroppedAtExpiry) {
  Make();
  random_ = 1;  // delays of 10, 20, 40, 80 and 125 s
  for (int i = 0; i < 5; ++i) server_.Reply(503);
  const auto start = clock_.Now();
  EXPECT_TRUE(Write(Lines("a1\na2\n", 2)));
  for (auto at : {10s, 30s, 70s, 150s}) {
    ASSERT_EQ(service_->NextDue(), start + at);
    clock_.Advance(start + at - clock_.Now());
    EXPECT_TRUE(runtime::Await(service_->SendDue(runtime::Background())));
  }
  // The next retry would be at 275 s.
  ASSERT_EQ(service_->NextDue(), start + 180s);
  clock_.Advance(30s - 1ms);
  EXPECT_FALSE(runtime::Await(service_->SendDue(runtime::Background())));
  EXPECT_EQ(service_->QueuedBatches(), 1u);
  clock_.Advance(1ms);
  EXPECT_FALSE(runtime::Await(service_->SendDue(runtime::Background())));
  EXPECT_EQ(server_.Requests().size(), 5u);
  EXPECT_EQ(service_->QueuedBatches(), 0u);
  EXPECT_EQ(service_->NextDue(), std::nullopt);
  EXPECT_EQ(service_->DroppedLines(), 2u);
}

// With the jitter at its top every delay is at its upper bound: 10, 20, 40,
// 80 s, then the 125 s cap; the sixth failure drops the batch.
TEST_F(WriteServiceTest, BackOffBoundsAndMaximumRetries) {
  Make();
  random_ = 1;
  for (int i = 0; i < 6; ++i) server_.Reply(500);
  Batch first = Lines("a\n", 1);
  first.Expires = clock_.Now() + 1h;
  EXPECT_TRUE(Write(first));
  for (auto delay : {10s, 20s, 40s, 80s, 125s}) {
    const auto sent = server_.Requests().size();
    clock_.Advance(delay - 1s);
    EXPECT_FALSE(Write(Lines("x\n", 1)));
    EXPECT_EQ(server_.Requests().size(), sent) << "retried before " << delay.count() << "s";
    clock_.Advance(1s);
    EXPECT_TRUE(Write(Lines("x\n", 1)));
    EXPECT_EQ(server_.Requests().size(), sent + 1);
  }
  std::vector<unsigned> attempts;
  for (const auto& [batch, before] : failed_) attempts.push_back(before);
  EXPECT_EQ(attempts, (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(service_->DroppedLines(), 1u);
  runtime::Await(service_->Flush(runtime::Background()));
  auto bodies = Bodies();
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), "a\n"), 6);
  // The four x written within the last 180 s, joined.
  EXPECT_EQ(bodies.back(), "x\nx\nx\nx\n");
  EXPECT_EQ(service_->QueuedBatches(), 0u);
}

// The back-off is the destination's: the batch that becomes the oldest when
// the failed one is dropped over the line limit waits it out too, and it goes
// on growing with the failed attempts in a row, whichever batch they were of.
TEST_F(WriteServiceTest, BackOffIsTheDestinationsWhateverBatchIsNext) {
  WriteOptions options;
  options.RetryBufferLimit = 3;
  Make(options);
  server_.Reply(503);
  server_.Reply(503);
  const auto start = clock_.Now();
  EXPECT_TRUE(Write(Lines("a1\na2\n", 2)));
  clock_.Advance(1s);
  EXPECT_FALSE(Write(Lines("b1\nb2\n", 2)));  // over the limit: "a" is dropped
  EXPECT_EQ(service_->QueuedBatches(), 1u);
  EXPECT_EQ(service_->DroppedLines(), 2u);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a1\na2\n"}));
  EXPECT_EQ(service_->NextDue(), start + 5s);
  clock_.Advance(4s);
  EXPECT_TRUE(runtime::Await(service_->SendDue(runtime::Background())));
  EXPECT_EQ(service_->NextDue(), clock_.Now() + 10s);  // the second failure in a row
  clock_.Advance(10s);
  EXPECT_FALSE(runtime::Await(service_->SendDue(runtime::Background())));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a1\na2\n", "b1\nb2\n", "b1\nb2\n"}));
  EXPECT_FALSE(service_->Failing());
}

}  // namespace
}  // namespace zendor::influx
