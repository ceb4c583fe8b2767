#include "influx/write_service.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "influx/testing/capture_server.h"
#include "influx/testing/logged_drops.h"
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
    log_ = std::make_shared<logger::CaptureWriter>();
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

  // Sends until nothing is due at the clock's time.
  void SendAllDue(WriteService& service) {
    while (service.NextDue() && *service.NextDue() <= clock_.Now()) {
      runtime::Await(service.SendDue(runtime::Background()));
    }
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

// A refused batch waits out its own back-off while newer ones go on; when
// it is due again, it goes joined with what is due beside it, in order.
TEST_F(WriteServiceTest, ARefusedBatchWaitsItsBackOffWhileNewerOnesGo) {
  Make();
  server_.Reply(503);
  EXPECT_TRUE(Write(Lines("a\n", 1)));
  ASSERT_EQ(failed_.size(), 1u);
  EXPECT_EQ(failed_[0], (std::pair<std::string, unsigned>{"a\n", 0}));
  EXPECT_TRUE(service_->State().Failing());
  clock_.Advance(4900ms);  // random 0: the first retry waits 5 s
  ASSERT_FALSE(Write(Lines("b\n", 1)));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a\n", "b\n"}));
  EXPECT_EQ(service_->NextDue(), clock_.Now() + 100ms);
  clock_.Advance(100ms);
  service_->Enqueue(Lines("c\n", 1));
  service_->Enqueue(Lines("d\n", 1));
  ASSERT_FALSE(runtime::Await(service_->SendDue(runtime::Background())));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a\n", "b\n", "a\nc\nd\n"}));
  EXPECT_EQ(service_->DeliveredLines(), 4u);
}

// What is due goes in requests of whole batches, joined while the request
// stays within the request size, in lines or in bytes. A joined request that
// fails costs each of its batches one attempt: only the batch out of retries
// is dropped, and the one beside it is sent when its own back-off has passed.
TEST_F(WriteServiceTest, JoinedRequestsUpToTheRequestSizeEachBatchKeepingItsRetries) {
  WriteOptions by_lines;
  by_lines.MaxRequestLines = 3;
  WriteOptions by_bytes;
  by_bytes.MaxRequestBytes = 9;
  for (WriteOptions options : {by_lines, by_bytes}) {
    SCOPED_TRACE(options.MaxRequestLines);
    options.MaxRetries = 1;
    CaptureServer server;
    log_ = std::make_shared<logger::CaptureWriter>();
    WriteService service(WriteURL(server.URL(), "o", "b"), "", NewCurlTransport(5s), options,
                         clock_, [] { return 0.0; }, logger::Logger::New(log_));
    std::vector<std::pair<std::string, unsigned>> failed;
    service.SetWriteFailedCallback(
        [&](const std::string& batch, const errors::Error&, unsigned attempts) {
          failed.push_back({batch, attempts});
          return true;
        });
    server.Reply(503);
    service.Enqueue(Lines("b1\nb2\n", 2));
    EXPECT_TRUE(runtime::Await(service.SendDue(runtime::Background())));
    service.Enqueue(Lines("c\n", 1));
    service.Enqueue(Lines("d1\nd2\n", 2));
    server.Reply(503);
    clock_.Advance(5s);
    EXPECT_TRUE(runtime::Await(service.SendDue(runtime::Background())));
    EXPECT_EQ(LoggedDrops(*log_), 2u) << "b, out of retries";
    EXPECT_LE(service.NextDue(), clock_.Now()) << "d, not sent yet";
    EXPECT_FALSE(runtime::Await(service.SendDue(runtime::Background())));
    EXPECT_EQ(service.NextDue(), clock_.Now() + 5s) << "c, after its first failure";
    clock_.Advance(5s);
    EXPECT_FALSE(runtime::Await(service.SendDue(runtime::Background())));
    std::vector<std::string> bodies;
    for (const auto& request : server.Requests()) bodies.push_back(request.Body);
    EXPECT_EQ(bodies, (std::vector<std::string>{"b1\nb2\n", "b1\nb2\nc\n", "d1\nd2\n", "c\n"}));
    EXPECT_EQ(failed, (std::vector<std::pair<std::string, unsigned>>{
                          {"b1\nb2\n", 0}, {"b1\nb2\nc\n", 1}}));
    EXPECT_EQ(service.DeliveredLines(), 3u);
    EXPECT_EQ(service.QueuedBatches(), 0u);
  }
}

// A joined request refused for good (a line the endpoint cannot parse) is
// sent again batch by batch, side by side: only the batch that holds the
// line is lost, counted and logged as dropped, also at the final flush.
TEST_F(WriteServiceTest, ARefusedJoinedRequestLosesOnlyTheBatchRefusedOnItsOwn) {
  for (bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flush" : "due");
    CaptureServer server;
    server.Refuse("bad", 400);
    server.Reply(503);
    log_ = std::make_shared<logger::CaptureWriter>();
    WriteService service(WriteURL(server.URL(), "o", "b"), "", NewCurlTransport(5s), {}, clock_,
                         [] { return 0.0; }, logger::Logger::New(log_));
    std::vector<std::string> reported;
    service.SetWriteFailedCallback([&](const std::string& batch, const errors::Error&, unsigned) {
      reported.push_back(batch);
      return true;
    });
    // An outage: what waits meanwhile goes joined.
    service.Enqueue(Lines("a\n", 1));
    EXPECT_TRUE(runtime::Await(service.SendDue(runtime::Background())));
    service.Enqueue(Lines("b\nbad\n", 2));
    service.Enqueue(Lines("c\n", 1));
    clock_.Advance(5s);
    if (flush) {
      runtime::Await(service.Flush(runtime::Background()));
    } else {
      ASSERT_LE(service.NextDue(), clock_.Now());
      EXPECT_TRUE(runtime::Await(service.SendDue(runtime::Background()))) << "joined, refused";
      ASSERT_LE(service.NextDue(), clock_.Now());
      EXPECT_TRUE(runtime::Await(service.SendDue(runtime::Background())))
          << "a and c taken, b refused";
      EXPECT_EQ(service.NextDue(), std::nullopt);
    }
    std::vector<std::string> bodies;
    for (const auto& request : server.Requests()) bodies.push_back(request.Body);
    ASSERT_EQ(bodies.size(), 5u);
    std::sort(bodies.begin() + 2, bodies.end());  // sent side by side
    EXPECT_EQ(bodies, (std::vector<std::string>{"a\n", "a\nb\nbad\nc\n", "a\n", "b\nbad\n", "c\n"}));
    EXPECT_EQ(reported, (std::vector<std::string>{"a\n", "a\nb\nbad\nc\n", "b\nbad\n"}));
    EXPECT_EQ(service.DeliveredLines(), 2u);
    EXPECT_EQ(LoggedDrops(*log_), 2u);
    EXPECT_EQ(service.QueuedBatches(), 0u);
    std::vector<long> dropped;
    for (const auto& entry : log_->Entries()) {
      auto line = nlohmann::json::parse(entry);
      if (line["m"] == "write failed, batch dropped") dropped.push_back(line["lines"]);
    }
    EXPECT_EQ(dropped, std::vector<long>{2});
  }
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
  EXPECT_EQ(LoggedDrops(*log_), 0u);
}

// While the destination looks down (a Retry-After, or refusals in a row)
// the flush gives each request one attempt: sent again at once, it would
// flood an endpoint that refuses every post. Its batches stay queued.
TEST_F(WriteServiceTest, TheFlushTriesADestinationThatLooksDownOnce) {
  struct Case {
    std::string name;
    std::string first_reply_headers;
    unsigned refused_before;  // batches refused one by one before the flush
  };
  for (const Case& c : {Case{"retry-after", "Retry-After: 30\r\n", 1},
                        Case{"refusals in a row", "", DestinationState::kDownAfter}}) {
    SCOPED_TRACE(c.name);
    Make();
    const auto earlier = Bodies().size();
    server_.Reply(503, c.first_reply_headers);
    for (int i = 0; i < 20; ++i) server_.Reply(503);  // those left refuse the next case's
    std::string waiting;
    for (unsigned i = 0; i < c.refused_before; ++i) {
      EXPECT_TRUE(Write(Lines("a\n", 1)));
      waiting += "a\n";
    }
    service_->Enqueue(Lines("b\n", 1));
    runtime::Await(service_->Flush(runtime::Background()));
    auto bodies = Bodies();
    EXPECT_EQ(std::vector<std::string>(bodies.begin() + earlier + c.refused_before, bodies.end()),
              std::vector<std::string>{waiting + "b\n"});
    EXPECT_EQ(service_->QueuedBatches(), c.refused_before + 1);
    EXPECT_EQ(LoggedDrops(*log_), 0u);
    service_->DropQueued();  // the writer stops
    EXPECT_EQ(LoggedDrops(*log_), c.refused_before + 1);
  }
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
  EXPECT_EQ(LoggedDrops(*log_), 1u);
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

// The queue is due at each retry. A retry that would come after the batch's
// expiry comes just before it instead, so a batch gets its retries within its
// time; when not even the retry interval is left, the batch is dropped at its
// expiry and counted.
TEST_F(WriteServiceTest, DueAtEachRetryTheLastBeforeTheExpiry) {
  Make();
  random_ = 1;  // delays of 10, 20, 40, 80 and 125 s
  for (int i = 0; i < 6; ++i) server_.Reply(503);
  const auto start = clock_.Now();
  EXPECT_TRUE(Write(Lines("a1\na2\n", 2)));
  for (auto at : {10s, 30s, 70s, 150s, 179s}) {
    ASSERT_EQ(service_->NextDue(), start + at);
    clock_.Advance(start + at - clock_.Now());
    EXPECT_TRUE(runtime::Await(service_->SendDue(runtime::Background())));
  }
  EXPECT_EQ(server_.Requests().size(), 6u);
  EXPECT_EQ(LoggedDrops(*log_), 2u) << "out of retries";
  EXPECT_EQ(service_->NextDue(), std::nullopt);

  Make();
  server_.Reply(503);
  server_.Reply(503);
  Batch late = Lines("b\n", 1);
  late.Expires = clock_.Now() + 12s;
  EXPECT_TRUE(Write(late));
  clock_.Advance(10s);
  EXPECT_TRUE(runtime::Await(service_->SendDue(runtime::Background())));
  ASSERT_EQ(service_->NextDue(), late.Expires);
  clock_.Advance(2s - 1ms);
  EXPECT_FALSE(runtime::Await(service_->SendDue(runtime::Background())));
  EXPECT_EQ(service_->QueuedBatches(), 1u);
  clock_.Advance(1ms);
  EXPECT_FALSE(runtime::Await(service_->SendDue(runtime::Background())));
  EXPECT_EQ(server_.Requests().size(), 8u);
  EXPECT_EQ(service_->QueuedBatches(), 0u);
  EXPECT_EQ(LoggedDrops(*log_), 1u);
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
    EXPECT_FALSE(runtime::Await(service_->SendDue(runtime::Background())));
    EXPECT_EQ(server_.Requests().size(), sent) << "retried before " << delay.count() << "s";
    clock_.Advance(1s);
    EXPECT_TRUE(runtime::Await(service_->SendDue(runtime::Background())));
    EXPECT_EQ(server_.Requests().size(), sent + 1);
  }
  std::vector<unsigned> attempts;
  for (const auto& [batch, before] : failed_) attempts.push_back(before);
  EXPECT_EQ(attempts, (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(LoggedDrops(*log_), 1u);
  EXPECT_EQ(service_->QueuedBatches(), 0u);
}

// Refusals in a row make the destination look down: it is paused, whatever
// batch is next, the pause growing with the pauses in a row, and tried with
// one batch; once that is taken, what waited goes joined.
TEST_F(WriteServiceTest, ADestinationThatLooksDownIsPausedWhateverBatchIsNext) {
  Make();
  for (unsigned i = 0; i < DestinationState::kDownAfter + 1; ++i) server_.Reply(503);
  for (unsigned i = 1; i < DestinationState::kDownAfter; ++i) {
    EXPECT_TRUE(Write(Lines("a\n", 1)));
    EXPECT_EQ(service_->NextDue(), clock_.Now() + 5s) << "not paused after " << i;
  }
  EXPECT_TRUE(Write(Lines("b\n", 1)));
  EXPECT_EQ(service_->NextDue(), clock_.Now() + 5s);
  clock_.Advance(1s);
  EXPECT_FALSE(Write(Lines("c\n", 1)));
  const auto sent = server_.Requests().size();
  EXPECT_EQ(sent, DestinationState::kDownAfter);
  clock_.Advance(4s);
  EXPECT_TRUE(runtime::Await(service_->SendDue(runtime::Background())));
  EXPECT_EQ(server_.Requests().size(), sent + 1) << "one batch tried";
  EXPECT_EQ(service_->NextDue(), clock_.Now() + 10s) << "the second pause in a row";
  clock_.Advance(10s);
  EXPECT_FALSE(runtime::Await(service_->SendDue(runtime::Background())));
  std::string waited;
  for (unsigned i = 2; i < DestinationState::kDownAfter; ++i) waited += "a\n";
  auto bodies = Bodies();
  EXPECT_EQ(std::vector<std::string>(bodies.begin() + sent + 1, bodies.end()),
            (std::vector<std::string>{"a\n", waited + "b\nc\n"}));
  EXPECT_FALSE(service_->State().Failing());
}

// A destination that stays down is probed after pauses doubling from 5 s,
// but no pause outlasts what the retry buffer can still take at the rate
// lines come in: a trickle lets the pauses grow to the cap; a rate that fills
// the buffer at once keeps them at the first back-off; one between lets them
// grow while there is room, and cuts the next to when the buffer fills.
TEST_F(WriteServiceTest, APauseNeverOutlastsWhatTheRetryBufferCanStillTake) {
  struct Case {
    std::size_t lines_per_second;  // into a buffer of 1,000 lines
    std::vector<std::chrono::seconds> first_gaps;  // between probes
  };
  for (const Case& c : {Case{1, {5s, 10s, 20s, 40s, 80s, 125s, 125s}},
                        Case{10, {5s, 10s, 20s, 40s}}, Case{200, {5s, 5s, 5s, 5s, 5s, 5s}}}) {
    SCOPED_TRACE(c.lines_per_second);
    WriteOptions options;
    options.RetryBufferLimit = 1000;
    options.MaxRetries = 1000;
    log_ = std::make_shared<logger::CaptureWriter>();
    // Nothing listens on port 1: every attempt fails without an answer.
    WriteService service(WriteURL("http://127.0.0.1:1", "o", "b"), "", NewCurlTransport(5s),
                         options, clock_, [] { return 0.0; }, logger::Logger::New(log_));
    std::vector<runtime::Clock::TimePoint> probes;
    service.SetWriteFailedCallback([&](const std::string&, const errors::Error&, unsigned) {
      probes.push_back(clock_.Now());
      return true;
    });
    std::string text;
    for (std::size_t i = 0; i < c.lines_per_second; ++i) text += "m v=1\n";
    std::optional<runtime::Clock::TimePoint> full;
    for (int tenth = 0; tenth < 4500; ++tenth) {  // 450 s
      if (tenth % 10 == 0) {
        Batch batch = Lines(text, c.lines_per_second);
        batch.Expires = clock_.Now() + 1h;
        service.Enqueue(std::move(batch));
        if (!full && LoggedDrops(*log_) > 0) full = clock_.Now();
      }
      SendAllDue(service);
      clock_.Advance(100ms);
    }
    std::vector<std::chrono::nanoseconds> gaps;
    for (std::size_t i = 1; i < probes.size(); ++i) gaps.push_back(probes[i] - probes[i - 1]);
    ASSERT_GE(gaps.size(), c.first_gaps.size());
    EXPECT_EQ(std::vector<std::chrono::nanoseconds>(gaps.begin(), gaps.begin() + c.first_gaps.size()),
              std::vector<std::chrono::nanoseconds>(c.first_gaps.begin(), c.first_gaps.end()));
    if (!full) continue;
    // Once the buffer is full, the pause comes down to the first back-off,
    // and the probe before that came no later than the buffer filled.
    for (std::size_t i = 1; i < probes.size(); ++i) {
      if (probes[i - 1] >= *full) {
        EXPECT_EQ(gaps[i - 1], 5s) << "probe " << i;
      }
    }
    const auto before = std::find_if(probes.begin(), probes.end(),
                                     [&](auto probe) { return probe + 5s >= *full; });
    ASSERT_NE(before, probes.end());
    EXPECT_LE(*before, *full);
  }
}

// A pause set while lines came in slowly ends once the buffer fills at a
// higher rate: the next probe comes then, not at the pause's end minutes on.
TEST_F(WriteServiceTest, ABufferThatFillsEndsThePauseInProgress) {
  WriteOptions options;
  options.RetryBufferLimit = 1000;
  options.MaxRetries = 1000;
  // Nothing listens on port 1: every attempt fails without an answer.
  WriteService service(WriteURL("http://127.0.0.1:1", "o", "b"), "", NewCurlTransport(5s),
                       options, clock_, [] { return 0.0; }, logger::Logger::New(log_));
  std::vector<runtime::Clock::TimePoint> probes;
  service.SetWriteFailedCallback([&](const std::string&, const errors::Error&, unsigned) {
    probes.push_back(clock_.Now());
    return true;
  });
  const auto start = clock_.Now();
  std::optional<runtime::Clock::TimePoint> full;
  while (!full || clock_.Now() < *full + 30s) {
    // 1 line a second for 300 s (pauses grow to 125 s), then 200.
    const std::size_t lines = clock_.Now() - start < 300s ? 1 : 200;
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) text += "m v=1\n";
    Batch batch = Lines(text, lines);
    batch.Expires = clock_.Now() + 1h;
    service.Enqueue(std::move(batch));
    if (!full && LoggedDrops(*log_) > 0) full = clock_.Now();
    SendAllDue(service);
    clock_.Advance(1s);
  }
  const auto after = std::find_if(probes.begin(), probes.end(),
                                  [&](auto probe) { return probe >= *full; });
  ASSERT_NE(after, probes.end()) << "no probe in the 30 s after the buffer filled";
  ASSERT_NE(after, probes.begin());
  EXPECT_GE(*full - *(after - 1), 20s) << "the buffer filled early in a pause";
  EXPECT_LE(*after - *full, 1s);
}

// An outage's end shows in the first probe taken: every batch waiting goes
// at once, joined, also one whose own back-off runs longer.
TEST_F(WriteServiceTest, AProbeTakenEndsThePauseForEveryBatch) {
  Make();
  random_ = 1;  // back-offs of 10 s, 20 s, ...
  for (unsigned i = 0; i < DestinationState::kDownAfter; ++i) server_.Reply(503);
  EXPECT_TRUE(Write(Lines("a\n", 1)));
  clock_.Advance(10s);
  EXPECT_TRUE(runtime::Await(service_->SendDue(runtime::Background())));  // a: due in 20 s
  std::string waiting = "a\n";
  for (unsigned i = 2; i < DestinationState::kDownAfter; ++i) {
    EXPECT_TRUE(Write(Lines("b\n", 1)));
    waiting += "b\n";
  }
  ASSERT_TRUE(service_->State().LooksDown());
  EXPECT_EQ(service_->NextDue(), clock_.Now() + 10s) << "paused";
  clock_.Advance(10s);
  ASSERT_FALSE(Write(Lines("c\n", 1))) << "the probe, taken";
  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), DestinationState::kDownAfter + 2);
  EXPECT_EQ(bodies[DestinationState::kDownAfter], "b\n") << "the oldest batch due";
  EXPECT_EQ(bodies.back(), waiting.substr(0, waiting.size() - 2) + "c\n");
  EXPECT_EQ(service_->QueuedBatches(), 0u);
  EXPECT_FALSE(service_->State().LooksDown());
}

// At a fleet's rate (scaled down with the retry buffer: 200 lines a second
// in a buffer of 5,000 lines is 2,000 in 50,000) an endpoint that refuses a
// share of the posts loses only the batches refused on every attempt, never
// the oldest waiting ones for want of room.
TEST_F(WriteServiceTest, AFlakyEndpointLosesOnlyWhatTheRetryRulesAllowAtAFleetsRate) {
  struct Case {
    double refused;
    std::size_t lines_per_second;
    double most_lost;  // share of the lines
  };
  for (Case c : {Case{0.2, 200, 0.001}, Case{0.4, 60, 0.01}}) {
    SCOPED_TRACE(c.refused);
    CaptureServer server;
    std::mt19937 draw(71);
    std::bernoulli_distribution refuse(c.refused);
    for (int i = 0; i < 5000; ++i) server.Reply(refuse(draw) ? 503 : 204);
    std::uniform_real_distribution<double> jitter(0, 1);
    log_ = std::make_shared<logger::CaptureWriter>();
    WriteOptions options;
    options.BatchSize = 500;
    options.RetryBufferLimit = 5000;
    WriteService service(WriteURL(server.URL(), "o", "b"), "", NewCurlTransport(5s), options,
                         clock_, [&] { return jitter(draw); }, logger::Logger::New(log_));
    const std::string line = "m v=1\n";
    std::size_t written = 0;
    for (int tenth = 0; tenth < 6000; ++tenth) {  // 10 minutes
      if (tenth % 10 == 0) {
        std::string text;
        for (std::size_t i = 0; i < c.lines_per_second; ++i) text += line;
        service.Enqueue(Lines(std::move(text), c.lines_per_second));
        written += c.lines_per_second;
      }
      SendAllDue(service);
      clock_.Advance(100ms);
    }
    for (const auto& entry : log_->Entries()) {
      ASSERT_NE(nlohmann::json::parse(entry)["m"], "retry buffer full, oldest batch dropped");
    }
    EXPECT_LE(LoggedDrops(*log_), c.most_lost * written)
        << service.DeliveredLines() << " of " << written << " delivered, "
        << server.Requests().size() << " posts";
    EXPECT_GT(service.DeliveredLines(), written - c.lines_per_second * 200);
  }
}

}  // namespace
}  // namespace zendor::influx
