#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export/client_worker.h"
#include "export/multi.h"
#include "export/multi_worker_exporter.h"
#include "export/new.h"
#include "export/shard.h"
#include "export/stdout.h"
#include "export/store.h"
#include "influx/testing/capture_server.h"
#include "influx/testing/victoria_metrics.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/testing/loopback_listener.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"

namespace zendor::exporter {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
using kit::secret::Secret;

Batch MakeBatch(std::vector<record::Record> records) {
  return std::make_shared<const std::vector<record::Record>>(std::move(records));
}

record::Record Sample(std::int32_t hash, std::int64_t seq = 0) {
  return {hash, "m", {{"seq", seq, true, record::OutputEnabled, {}}}, false, {}};
}

// An InfluxDB destination of workers writing to url.
config::Influx InfluxTo(const std::string& url, int workers) {
  config::Influx settings;
  settings.Endpoint = Secret(url);
  settings.Organization = Secret("o");
  settings.Bucket = Secret("b");
  settings.Workers = workers;
  return settings;
}

void WaitForGroup(runtime::WaitGroup& wg) {
  auto waited = std::async(std::launch::async, [&wg] { wg.WaitBlocking(); });
  runtime::Ready(waited, "the exporters' final flush");
}

TEST(ShardTest, RecordsKeepTheirDeviceWorkerAndBatchOrder) {
  EXPECT_EQ(WorkerOf(record::HashString("12345678"), 3), 2u);  // -1861353340
  EXPECT_EQ(WorkerOf(record::HashString("abc"), 3), 0u);       // 96354
  EXPECT_EQ(WorkerOf(-1, 4), 3u);
  EXPECT_EQ(WorkerOf(7, 1), 0u);

  Batch batch = MakeBatch({Sample(1, 0), Sample(3, 1), Sample(-1, 2), Sample(5, 3)});
  std::vector<Shard> shards = Split(batch, 2);
  ASSERT_EQ(shards.size(), 2u);
  EXPECT_TRUE(shards[0].Records.empty());
  ASSERT_EQ(shards[1].Records.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(shards[1].Records[i], &(*batch)[i]);
  EXPECT_EQ(shards[0].Source, batch);
}

class ProcessLog : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetUpProcessLogger(log_); }
  std::vector<nlohmann::json> Entries(std::string_view message) const {
    std::vector<nlohmann::json> found;
    for (const auto& entry : log_->Entries()) {
      auto json = nlohmann::json::parse(entry);
      if (json["m"] == message) found.push_back(json);
    }
    return found;
  }
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
  std::shared_ptr<kit::metrics::Manager> manager_ = kit::metrics::NewManager();
  runtime::WaitGroup wg_;
};

using NewTest = ProcessLog;

TEST_F(NewTest, DestinationsAndEndpoints) {
  config::Influx influx;
  influx.Endpoint = Secret("http://127.0.0.1:1");
  auto only_stdout = New(std::nullopt, std::nullopt, config::StdoutFormat{"json"}, *manager_, wg_);
  EXPECT_NE(dynamic_cast<Stdout*>(only_stdout.get()), nullptr);
  EXPECT_EQ(only_stdout->GetEndpoint(), "stdout");

  auto both = New(influx, std::nullopt, config::StdoutFormat{"influx"}, *manager_, wg_);
  EXPECT_NE(dynamic_cast<Multi*>(both.get()), nullptr);
  EXPECT_EQ(both->GetEndpoint(), "http://127.0.0.1:1,stdout");
  EXPECT_TRUE(Entries("no export destination configured: records are dropped").empty());

  for (int workers : {0, -3}) {
    influx.Workers = workers;
    auto one = New(influx, std::nullopt, std::nullopt, *manager_, wg_);
    EXPECT_EQ(one->GetEndpoint(), "http://127.0.0.1:1");
    EXPECT_EQ(Entries("# influx workers").back()["workers"], workers);
  }

  // Every URL of the list loses its user information and its query.
  influx.Endpoint = Secret("http://iuser:IPASS@127.0.0.1:9999/?isig=ISIG");
  config::Tarvix tarvix;
  tarvix.URL = Secret("http://tuser:TPASS@127.0.0.1:9998/x?sig=TSIG");
  auto all = New(influx, tarvix, config::StdoutFormat{"influx"}, *manager_, wg_);
  EXPECT_EQ(all->GetEndpoint(),
            "http://REDACTED@127.0.0.1:9999/?REDACTED,http://REDACTED@127.0.0.1:9998/x?REDACTED,"
            "stdout");
}

TEST_F(NewTest, NoDestinationTakesAndDropsBatchesAfterOneWarning) {
  auto exporter = New(std::nullopt, std::nullopt, std::nullopt, *manager_, wg_);
  EXPECT_EQ(Entries("no export destination configured: records are dropped").size(), 1u);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto started = runtime::SpawnFuture(exporter->Start(ctx));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(runtime::Await(exporter->Input().Send(ctx, MakeBatch({Sample(1)}))));
  }
  cancel();
  runtime::Ready(started, "the exporter to stop");
}

using StdoutTest = ProcessLog;

TEST_F(StdoutTest, StopWritesWhatIsQueued) {
  std::ostringstream out;
  Stdout exporter(std::make_unique<InfluxWriter>(out), wg_);
  for (std::int64_t i = 0; i < 3; ++i) ASSERT_TRUE(exporter.Input().TrySend(MakeBatch({Sample(1, i)})));
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  cancel();
  runtime::Await(exporter.Start(ctx));
  WaitForGroup(wg_);
  EXPECT_EQ(out.str(), "m seq=0i\nm seq=1i\nm seq=2i\n");
  EXPECT_EQ(exporter.Undelivered(), 0u);
  ASSERT_EQ(Entries("stopping stdout exporter").size(), 1u);
  EXPECT_EQ(Entries("stopping stdout exporter")[0]["remaining"], 3);
  EXPECT_EQ(Entries("stdout exporter finished remaining output").size(), 1u);
}

// Standard output whose reader never reads holds neither the event loops nor
// the stop past the drain: the write waiting then is given up, and every
// record not written is counted and named.
TEST_F(StdoutTest, AReaderThatNeverReadsHoldsTheStopNoLongerThanTheDrain) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  constexpr auto kDrain = 500ms;
  constexpr int kBatches = 500;
  constexpr int kRecords = 100;  // about 600 KB, ten times what the pipe holds
  auto out = std::make_shared<FdStream>(fds[1]);
  Stdout exporter(std::make_unique<InfluxWriter>(out->Stream()), wg_, InputCloser::kSelf, kDrain,
                  out);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto started = runtime::SpawnFuture(exporter.Start(ctx));
  runtime::WaitFor("the exporter to run", [&] { return exporter.Ready().Fired(); });
  for (int b = 0; b < kBatches; ++b) {
    std::vector<record::Record> batch;
    for (int r = 0; r < kRecords; ++r) batch.push_back(Sample(1, b * kRecords + r));
    ASSERT_TRUE(exporter.Input().TrySend(MakeBatch(std::move(batch))));
  }
  // The loops stay free while the write waits for room.
  runtime::WaitFor("the pipe to fill", [&] {
    pollfd room{fds[1], POLLOUT, 0};
    return ::poll(&room, 1, 0) == 0;
  });
  EXPECT_FALSE(runtime::Await(runtime::RealClock().Sleep(runtime::Background(), 1ms)));

  const auto began = std::chrono::steady_clock::now();
  cancel();
  runtime::Ready(started, "the exporter to stop");
  WaitForGroup(wg_);
  EXPECT_LT(std::chrono::steady_clock::now() - began, kDrain + 3s);

  std::size_t lines = 0;
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
  }
  const std::size_t total = kBatches * kRecords;
  EXPECT_LT(lines, total);
  // A batch given up part way counts whole.
  EXPECT_GE(lines + exporter.Undelivered(), total);
  const auto named = Entries("records not written");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0]["destination"], "stdout");
  EXPECT_EQ(named[0]["records"], exporter.Undelivered());
  ::close(fds[0]);
  ::close(fds[1]);
}

// Fed by a Multi, a destination takes what the Multi hands on after the
// stop, and takes its final drain once the Multi has closed its queue.
TEST_F(StdoutTest, FedByAMultiItTakesWhatIsHandedOnUntilTheClose) {
  std::ostringstream out;
  Stdout exporter(std::make_unique<InfluxWriter>(out), wg_, InputCloser::kFeeder);
  ASSERT_TRUE(exporter.Input().TrySend(MakeBatch({Sample(1, 0)})));
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  cancel();
  auto started = runtime::SpawnFuture(exporter.Start(ctx));
  // As the Multi does with the batch it took before the stop.
  EXPECT_FALSE(runtime::Await(exporter.Input().Send(runtime::Background(), MakeBatch({Sample(1, 1)}))));
  exporter.Input().Close();
  runtime::Ready(started, "the exporter to stop");
  WaitForGroup(wg_);
  EXPECT_EQ(out.str(), "m seq=0i\nm seq=1i\n");
  EXPECT_EQ(exporter.Undelivered(), 0u);
}

TEST(StoreTest, BoundedByRecordsAndMemoryItPushesOutTheOldest) {
  const auto t0 = std::chrono::system_clock::now();
  auto seqs = [](Store& store) {
    std::vector<std::int64_t> held;
    while (std::optional<Batch> batch = store.TryReceive()) {
      held.push_back(std::get<std::int64_t>((**batch)[0].Fields[0].Value));
    }
    return held;
  };
  const std::size_t one = Footprint({Sample(1)});
  struct Case {
    std::string name;
    Store::Bounds bounds;
    std::vector<std::size_t> sizes;  // records of each batch pushed, in order
    std::vector<std::int64_t> kept;  // the first sequence number of each batch kept
    std::size_t dropped;
  };
  const std::vector<Case> cases = {
      {"by records", {3, 1 << 30}, {1, 1, 1, 2}, {2, 3}, 2},
      {"by memory", {100, 2 * one}, {1, 1, 1}, {1, 2}, 1},
      {"a batch over the bound alone is kept", {1, 1 << 30}, {1, 3}, {1}, 1},
      {"within the bounds", {5, 1 << 30}, {1, 2, 2}, {0, 1, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::vector<record::Record> records(c.sizes[i], Sample(1, static_cast<std::int64_t>(i)));
      const auto at = t0 + std::chrono::seconds(i);
      ASSERT_TRUE(store.Push(MakeBatch(std::move(records)), c.bounds, at));
    }
    const Store::Dropped dropped = store.TakeDropped();
    EXPECT_EQ(dropped.records, c.dropped);
    EXPECT_EQ(store.Lost(), c.dropped);
    if (c.dropped > 0) {
      EXPECT_GT(dropped.since, t0);
    }
    EXPECT_EQ(store.TakeDropped().records, 0u);
    EXPECT_EQ(seqs(store), c.kept);
  }
  Store closed;
  closed.Close();
  EXPECT_FALSE(closed.Push(MakeBatch({Sample(1)}), {1, 1 << 30}, t0));
}

// A destination that takes nothing until released, then every batch until
// its queue is closed.
class LateDestination final : public Exporter {
 public:
  std::string GetEndpoint() const override { return "late"; }
  runtime::Channel<Batch> Input() const override { return input_; }
  runtime::Signal Ready() const override { return ready_; }
  runtime::Task<void> Start(runtime::Context) override {
    ready_.Fire();
    auto released = released_.Wait(runtime::Background());
    co_await std::move(released);
    for (;;) {
      auto receive = input_.Receive(runtime::Background());
      std::optional<Batch> batch = co_await std::move(receive);
      if (!batch) break;
      records_ += (*batch)->size();
    }
    done_.Fire();
  }
  std::size_t Undelivered() const override { return 0; }
  void GiveUpHeld() override {}

  void Release() { released_.Fire(); }
  runtime::Signal Done() const { return done_; }
  std::size_t Records() const { return records_.load(); }

 private:
  runtime::Channel<Batch> input_{kQueueSize};
  runtime::Signal ready_;
  runtime::Signal released_;
  runtime::Signal done_;
  std::atomic<std::size_t> records_{0};
};

class MultiTest : public ProcessLog {
 protected:
  // Sends batches of `records` records each, numbered, as a reporter does.
  void SendAll(Multi& multi, runtime::Context ctx, int batches, int records) {
    auto [send_ctx, end_send] = runtime::WithTimeout(ctx, runtime::RealClock(), 30s);
    for (int b = 0; b < batches; ++b) {
      std::vector<record::Record> batch;
      for (int r = 0; r < records; ++r) batch.push_back(Sample(1, b * records + r));
      ASSERT_FALSE(runtime::Await(multi.Input().Send(send_ctx, MakeBatch(std::move(batch)))))
          << "batch " << b;
    }
    end_send();
  }
  std::size_t Lines(const std::ostringstream& out) {
    const std::string text = out.str();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

// A fleet's report runs come as many small batches at once: a destination
// that keeps up on average, held back for the burst, loses none of them.
TEST_F(MultiTest, ADestinationThatKeepsUpOnAverageLosesNothingOfABurst) {
  constexpr int kBatches = 5000;
  constexpr int kRecords = 2;
  std::ostringstream out;
  auto late = std::make_shared<LateDestination>();
  Multi multi({late, std::make_shared<Stdout>(std::make_unique<InfluxWriter>(out), wg_,
                                              InputCloser::kFeeder)});
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto started = runtime::SpawnFuture(multi.Start(ctx));
  runtime::WaitFor("the exporter to run", [&] { return multi.Ready().Fired(); });
  SendAll(multi, ctx, kBatches, kRecords);
  late->Release();
  cancel();
  runtime::Ready(started, "the combined exporter to stop");
  WaitForGroup(wg_);
  runtime::WaitFor("the late destination to end", [&] { return late->Done().Fired(); });
  EXPECT_EQ(late->Records(), std::size_t{kBatches * kRecords});
  EXPECT_EQ(Lines(out), std::size_t{kBatches * kRecords});
  EXPECT_EQ(multi.Undelivered(), 0u);
  EXPECT_TRUE(Entries("export store full, oldest records dropped").empty());
}

// A destination whose queue nobody takes from.
class HeldDestination final : public Exporter {
 public:
  explicit HeldDestination(std::size_t capacity) : input_(capacity) {}
  std::string GetEndpoint() const override { return "held"; }
  runtime::Channel<Batch> Input() const override { return input_; }
  runtime::Signal Ready() const override { return ready_; }
  runtime::Task<void> Start(runtime::Context) override {
    ready_.Fire();
    co_return;
  }
  std::size_t Undelivered() const override { return 0; }
  void GiveUpHeld() override {}

 private:
  runtime::Channel<Batch> input_;
  runtime::Signal ready_;
};

// A destination that never takes a batch holds back none of the others: its
// store pushes out its oldest records past the store's bound, summed in one
// line, and gives up the rest at the drain's end, named too.
TEST_F(MultiTest, AFullDestinationLosesOnlyItsOwnOldestRecordsSummed) {
  constexpr int kBatches = 60;
  constexpr int kRecords = 1000;  // 60,000 records: 10,000 past the bound
  std::ostringstream out;
  auto held = std::make_shared<HeldDestination>(1);
  // Held still, so that the bound stays the least, whatever the rate.
  runtime::ManualClock clock;
  Multi multi({held, std::make_shared<Stdout>(std::make_unique<InfluxWriter>(out), wg_,
                                              InputCloser::kFeeder)},
              200ms, clock);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto started = runtime::SpawnFuture(multi.Start(ctx));
  runtime::WaitFor("the exporter to run", [&] { return multi.Ready().Fired(); });
  SendAll(multi, ctx, kBatches, kRecords);
  cancel();
  runtime::Ready(started, "the combined exporter to stop");
  WaitForGroup(wg_);
  EXPECT_EQ(Lines(out), std::size_t{kBatches * kRecords});

  runtime::WaitFor("the held destination's store to give up",
                   [&] { return !Entries("records abandoned at stop").empty(); });
  // The held destination's queue holds the first batch; the others are lost.
  std::optional<Batch> first = held->Input().TryReceive();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<std::int64_t>((**first)[0].Fields[0].Value), 0);
  EXPECT_FALSE(held->Input().TryReceive());
  const auto dropped = Entries("export store full, oldest records dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["destination"], "held");
  EXPECT_TRUE(dropped[0].contains("since"));
  const std::size_t pushed_out = dropped[0]["records"];
  // Past the first batch, queued, and the second, waiting to be: the store
  // keeps the 50 newest (and, briefly, the one on its way out).
  EXPECT_GE(pushed_out, 8000u);
  EXPECT_LE(pushed_out, 9000u);
  const auto abandoned = Entries("records abandoned at stop");
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_EQ(abandoned[0]["destination"], "held");
  EXPECT_EQ(pushed_out + abandoned[0]["records"].get<std::size_t>(),
            std::size_t{kBatches * kRecords - kRecords});
  EXPECT_EQ(multi.Undelivered(), std::size_t{kBatches * kRecords - kRecords});
}

// A stream whose writes fail with the causes given, one per write; 0 lets
// the write through.
class ScriptedBuf : public std::streambuf {
 public:
  explicit ScriptedBuf(std::vector<int> causes) : causes_(std::move(causes)) {}
  std::string written;

 protected:
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    const int cause = next_ < causes_.size() ? causes_[next_++] : 0;
    if (cause != 0) {
      errno = cause;
      return 0;
    }
    written.append(data, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::vector<int> causes_;
  std::size_t next_ = 0;
};

// Every batch is tried in turn; each cause of failure is logged once, and the
// records of each failed batch are undelivered.
TEST_F(StdoutTest, AFailedWriteIsLoggedOncePerCause) {
  struct Case {
    std::string format;
    std::string fourth;  // what the one batch let through prints
  };
  for (const Case& c : {Case{"influx", "m seq=3i\n"}, Case{"json", R"("Value":3,)"}}) {
    SCOPED_TRACE(c.format);
    log_->Clear();
    ScriptedBuf buf({EPIPE, EPIPE, ENOSPC, 0, EPIPE});
    std::ostream out(&buf);
    std::unique_ptr<Writer> writer;
    if (c.format == "influx") {
      writer = std::make_unique<InfluxWriter>(out);
    } else {
      writer = std::make_unique<JsonWriter>(out, *logger::GetLogger());
    }
    Stdout exporter(std::move(writer), wg_);
    auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
    auto started = runtime::SpawnFuture(exporter.Start(ctx));
    for (std::int64_t i = 0; i < 5; ++i) {
      ASSERT_FALSE(runtime::Await(exporter.Input().Send(ctx, MakeBatch({Sample(1, i)}))));
    }
    cancel();
    runtime::Ready(started, "the exporter to stop");
    WaitForGroup(wg_);
    // Some batches may still be queued at the stop, which writes them.
    std::vector<std::string> errors;
    for (const auto& entry : log_->Entries()) {
      auto json = nlohmann::json::parse(entry);
      if (json["m"] == "export error" || json["m"] == "export error on shutdown") {
        errors.push_back(json["error"]);
      }
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"write failed: " + std::string(std::strerror(EPIPE)),
                                                "write failed: " + std::string(std::strerror(ENOSPC))}));
    EXPECT_NE(buf.written.find(c.fourth), std::string::npos) << buf.written;
    EXPECT_EQ(std::count(buf.written.begin(), buf.written.end(), '\n'), 1) << buf.written;
    EXPECT_EQ(exporter.Undelivered(), 4u);
  }
}

using InfluxStopTest = ProcessLog;

// A server that takes the connection and never answers holds no stop beyond
// the drain's bound: the write in flight is cancelled then.
TEST_F(InfluxStopTest, AWriteNeverAnsweredIsCancelledAtTheDrainBound) {
  int port = 0;
  const int silent = kit::testing::ListenOnLoopback(&port);
  ASSERT_GE(silent, 0);
  const config::Influx settings = InfluxTo("http://127.0.0.1:" + std::to_string(port), 1);
  constexpr auto kDrain = 1s;
  auto exporter = New(settings, std::nullopt, std::nullopt, *manager_, wg_, kDrain);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  runtime::Await(exporter->Start(ctx));
  ASSERT_FALSE(runtime::Await(exporter->Input().Send(ctx, MakeBatch({Sample(1)}))));

  // In flight once its request arrives.
  pollfd pending{silent, POLLIN, 0};
  ASSERT_EQ(::poll(&pending, 1, 30'000), 1) << "no connection within 30 s";
  const int connection = ::accept(silent, nullptr, nullptr);
  pollfd request{connection, POLLIN, 0};
  ASSERT_EQ(::poll(&request, 1, 30'000), 1) << "no request within 30 s";

  const auto began = std::chrono::steady_clock::now();
  cancel();
  WaitForGroup(wg_);
  // The write client's own bound is 20 s; curl notices a cancel within a second.
  EXPECT_LT(std::chrono::steady_clock::now() - began, kDrain + 3s);
  // The transfer itself ended too: a blocking thread left in it would hold
  // the runtime's stop.
  pollfd ended{connection, POLLIN, 0};
  char byte;
  for (;;) {
    ASSERT_EQ(::poll(&ended, 1, 30'000), 1) << "the request not given up within 30 s";
    if (::read(connection, &byte, 1) <= 0) break;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, kDrain + 3s);
  ::close(connection);
  ::close(silent);
}

// Every record a server refuses is undelivered and named, summed over the
// workers.
TEST_F(InfluxStopTest, RefusedRecordsAreUndelivered) {
  influx::CaptureServer server;
  for (int i = 0; i < 20; ++i) server.Reply(401);
  const config::Influx settings = InfluxTo(server.URL(), 2);
  auto exporter = New(settings, std::nullopt, std::nullopt, *manager_, wg_);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto started = runtime::SpawnFuture(exporter->Start(ctx));
  runtime::WaitFor("the exporter to run", [&] { return exporter->Ready().Fired(); });
  for (std::int32_t device = 0; device < 5; ++device) {
    ASSERT_FALSE(runtime::Await(
        exporter->Input().Send(ctx, MakeBatch({Sample(device, 0), Sample(device, 1)}))));
  }
  cancel();
  runtime::Ready(started, "the exporter to stop");
  WaitForGroup(wg_);
  EXPECT_FALSE(server.Requests().empty());
  EXPECT_EQ(exporter->Undelivered(), 10u);
  // Named by the time the count is complete, summed per worker.
  std::size_t named = 0;
  for (const auto& entry : Entries("records not exported")) {
    EXPECT_EQ(entry["destination"], server.URL());
    named += entry["records"].get<std::size_t>();
  }
  EXPECT_EQ(named, 10u);
}

// As standard output does, when fed by a Multi.
TEST_F(InfluxStopTest, FedByAMultiItTakesWhatIsHandedOnUntilTheClose) {
  influx::CaptureServer server;
  const config::Influx settings = InfluxTo(server.URL(), 2);
  std::vector<runtime::Channel<Shard>> queues;
  std::vector<std::shared_ptr<ClientWorker>> workers;
  for (int i = 0; i < 2; ++i) {
    queues.emplace_back(kQueueSize);
    workers.push_back(NewInflux(settings, queues.back(), i, *manager_, wg_, kDrainTimeout));
  }
  auto exporter = std::make_shared<MultiWorkerExporter>(workers, queues, InputCloser::kFeeder,
                                                        kDrainTimeout);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  runtime::Await(exporter->Start(ctx));
  cancel();
  for (std::int32_t device = 0; device < 4; ++device) {
    auto send = exporter->Input().Send(runtime::Background(), MakeBatch({Sample(device, device)}));
    EXPECT_FALSE(runtime::Await(std::move(send)));
  }
  exporter->Input().Close();
  WaitForGroup(wg_);
  std::size_t lines = 0;
  for (const auto& request : server.Requests()) {
    lines += static_cast<std::size_t>(std::count(request.Body.begin(), request.Body.end(), '\n'));
  }
  EXPECT_EQ(lines, 4u);
  EXPECT_EQ(exporter->Undelivered(), 0u);
}

// A worker whose client never takes a shard: each write waits out its context.
class StuckWorker final : public ClientWorker {
 public:
  StuckWorker(std::shared_ptr<influx::Client> client, runtime::Channel<Shard> input,
              runtime::WaitGroup& wg, std::chrono::nanoseconds drain_timeout)
      : ClientWorker(std::move(client), std::move(input), 0, wg, *logger::GetLogger(),
                     drain_timeout) {}
  std::string_view Kind() const override { return "influx"; }

 private:
  std::string_view Origin() const override { return "StuckWorker"; }
  void LogStart() const override {}
  void OnClientError(const kit::errors::Error&) const override {}
  runtime::Task<kit::errors::Error> Write(runtime::Context ctx, const Shard&) override {
    auto done = ctx.Done();
    co_await std::move(done);
    co_return ctx.Err();
  }
};

// What a worker still held at the drain's end is named with its destination,
// without the endpoint's credentials.
TEST_F(InfluxStopTest, AbandonedRecordsNameTheirDestination) {
  const influx::Config config{"http://user:PASS@127.0.0.1:1/?sig=SIG", Secret(), "o", "b", nullptr,
                              0};
  runtime::Channel<Shard> queue(kQueueSize);
  auto worker = std::make_shared<StuckWorker>(
      influx::Client::NewClient(config, *manager_, "influx", 0, *logger::GetLogger()), queue, wg_,
      200ms);
  MultiWorkerExporter exporter({worker}, {queue}, InputCloser::kSelf, 200ms);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  runtime::Await(exporter.Start(ctx));
  for (std::int64_t i = 0; i < 3; ++i) {
    Batch batch = MakeBatch({Sample(1, 2 * i), Sample(1, 2 * i + 1)});
    ASSERT_FALSE(runtime::Await(exporter.Input().Send(ctx, std::move(batch))));
  }
  cancel();
  WaitForGroup(wg_);
  const auto abandoned = Entries("records abandoned at stop");
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_EQ(abandoned[0].value("destination", ""), "http://REDACTED@127.0.0.1:1/?REDACTED");
  EXPECT_EQ(abandoned[0]["exporter"], "influx");
  EXPECT_EQ(abandoned[0]["instance"], 0);
  EXPECT_EQ(abandoned[0]["records"], 6);
  EXPECT_EQ(exporter.Undelivered(), 6u);
}

// A stream that counts the lines written to it, read from any thread.
class LineCountingBuf : public std::streambuf {
 public:
  std::size_t Lines() const { return lines_.load(); }

 protected:
  int overflow(int c) override {
    if (c == '\n') ++lines_;
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    lines_ += static_cast<std::size_t>(std::count(data, data + n, '\n'));
    return n;
  }

 private:
  std::atomic<std::size_t> lines_{0};
};

// A stop past its deadline while the destinations still drain: what each
// holds then is given up and named by destination, once; what their tasks
// give up after that is neither named nor counted again.
TEST_F(InfluxStopTest, PastTheDeadlineWhatEachDestinationHoldsIsNamedOnce) {
  int port = 0;
  const int silent = kit::testing::ListenOnLoopback(&port);
  ASSERT_GE(silent, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  constexpr auto kDrain = 1s;
  std::vector<runtime::Channel<Shard>> queues;
  std::vector<std::shared_ptr<ClientWorker>> workers;
  for (int i = 0; i < 2; ++i) {
    queues.emplace_back(kQueueSize);
    workers.push_back(NewInflux(InfluxTo(url, 2), queues.back(), i, *manager_, wg_, kDrain));
  }
  auto influx =
      std::make_shared<MultiWorkerExporter>(workers, queues, InputCloser::kFeeder, kDrain);
  LineCountingBuf buf;
  std::ostream out(&buf);
  Multi multi({influx, std::make_shared<Stdout>(std::make_unique<InfluxWriter>(out), wg_,
                                                InputCloser::kFeeder, kDrain)},
              kDrain);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto started = runtime::SpawnFuture(multi.Start(ctx));
  runtime::WaitFor("the exporter to run", [&] { return multi.Ready().Fired(); });
  for (std::int32_t device = 0; device < 5; ++device) {
    ASSERT_FALSE(runtime::Await(
        multi.Input().Send(ctx, MakeBatch({Sample(device, 0), Sample(device, 1)}))));
  }
  // By then the endpoint's destination has taken every record too.
  runtime::WaitFor("standard output to write every record", [&] { return buf.Lines() == 10; });
  cancel();
  multi.GiveUpHeld();
  const std::size_t counted = multi.Undelivered();
  runtime::Ready(started, "the combined exporter to stop");
  WaitForGroup(wg_);

  EXPECT_EQ(multi.Undelivered(), counted);
  std::size_t named = 0;
  for (const auto& entry : log_->Entries()) {
    auto json = nlohmann::json::parse(entry);
    if (json.contains("destination") && json.contains("records")) {
      named += json["records"].get<std::size_t>();
    }
  }
  EXPECT_EQ(named, counted);
  std::map<std::string, std::size_t> given_up;
  for (const auto& entry : Entries("records given up at the stop deadline")) {
    given_up[entry["destination"]] += entry["records"].get<std::size_t>();
  }
  EXPECT_EQ(given_up[url], 10u);
  EXPECT_TRUE(Entries("records not exported").empty());
  ::close(silent);
}

// An InfluxDB destination of four workers writing to a victoria-metrics
// server, fed with batches of records of many devices.
class VictoriaMetricsTest : public ProcessLog {
 protected:
  static constexpr int kBatches = 200;
  static constexpr int kRecords = 50;

  void SetUp() override {
    if (!influx::VictoriaMetrics::Installed()) GTEST_SKIP() << "victoria-metrics not available";
    ProcessLog::SetUp();
    vm_.Start();
    const config::Influx settings = InfluxTo(vm_.URL(), 4);
    exporter_ = New(settings, std::nullopt, std::nullopt, *manager_, wg_);
    std::tie(ctx_, cancel_) = runtime::WithCancel(runtime::Background());
    runtime::Await(exporter_->Start(ctx_));
    ASSERT_TRUE(exporter_->Ready().Fired());
  }

  void TearDown() override {
    if (cancel_) cancel_();
  }

  // Every batch holds one record of each of kRecords devices; sequence
  // numbers and times are unique.
  void SendAll() {
    const auto base = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 1h;
    for (int b = 0; b < kBatches; ++b) {
      std::vector<record::Record> records;
      for (int r = 0; r < kRecords; ++r) {
        const std::int64_t seq = b * kRecords + r;
        const std::string device = "d" + std::to_string(r);
        records.push_back({record::HashString(device),
                           "exp",
                           {{"device", device, false, record::OutputEnabled, {}},
                            {"seq", seq, true, record::OutputEnabled, {}}},
                           false,
                           base + std::chrono::milliseconds(seq)});
      }
      auto send = exporter_->Input().Send(ctx_, MakeBatch(std::move(records)));
      ASSERT_FALSE(runtime::Await(std::move(send)));
    }
  }

  // The sequence numbers the server holds.
  std::set<std::int64_t> Stored() const {
    std::set<std::int64_t> seqs;
    std::istringstream lines(vm_.Export("exp_seq"));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      const nlohmann::json series = nlohmann::json::parse(line);
      for (const auto& value : series["values"]) seqs.insert(value.get<std::int64_t>());
    }
    return seqs;
  }

  void ExpectAllStored() {
    std::set<std::int64_t> seqs;
    runtime::WaitFor("every record to be stored", [&] {
      seqs = Stored();
      return seqs.size() == kBatches * kRecords;
    });
    EXPECT_EQ(*seqs.begin(), 0);
    EXPECT_EQ(*seqs.rbegin(), kBatches * kRecords - 1);
    EXPECT_TRUE(Entries("records abandoned at stop").empty());
  }

  influx::VictoriaMetrics vm_;
  std::shared_ptr<Exporter> exporter_;
  runtime::Context ctx_;
  runtime::CancelFunc cancel_;
};

TEST_F(VictoriaMetricsTest, EveryRecordOfManyBatchesArrives) {
  SendAll();
  ExpectAllStored();
  cancel_();
  WaitForGroup(wg_);
  EXPECT_EQ(exporter_->Undelivered(), 0u);
}

TEST_F(VictoriaMetricsTest, WritesAreRetriedWhileTheServerIsDown) {
  vm_.Stop();
  SendAll();
  runtime::WaitFor("a write to fail", [&] { return !Entries("batch retried").empty(); });
  vm_.Start();
  // The final flush sends what waits for its retry.
  cancel_();
  WaitForGroup(wg_);
  ExpectAllStored();
}

TEST_F(VictoriaMetricsTest, NothingQueuedIsLostAtAStop) {
  SendAll();
  // The stop comes while most batches still wait in the queues, and the owner
  // lets the exporter go at once: its tasks go on with what they hold.
  cancel_();
  exporter_.reset();
  WaitForGroup(wg_);
  ExpectAllStored();
}

}  // namespace
}  // namespace zendor::exporter
