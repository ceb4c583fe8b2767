/*
 * Exercises Pool and SNMPClient against a replaying getter that records every GET, counts GETBULKs
 * and injects timeouts, error statuses, stalls and endless answers. PoolFixture builds a
 * one-worker pool over that getter through OneGetterCreator, with a manual clock, and stops the
 * pool when it is destroyed. Each test reads back what the getter was asked and what the caller's
 * reply and metrics say. The last tests use a processor that outlives its context to check that
 * Stop joins every worker, and check that NewPool refuses a config with no workers.
 */
#include "snmp/client/pool.h"

#include <atomic>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/signal.h"
#include "snmp/client/snmp_client.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/static_getter.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::snmp::client {
namespace {

using snmplib::Asn1BER;
using snmplib::Variable;
using kit::errors::Error;
using kit::runtime::Await;
using ::testing::ElementsAre;

// Parses snmprec text into the records the replaying getter answers from; a parse failure is
// reported and the empty result is still dereferenced.
std::shared_ptr<const common::ParsedOIDs> Records(std::string_view contents) {
  auto records = snmprec::ParseSnmprec(contents, "dev.snmprec", {}, {});
  EXPECT_TRUE(records.has_value()) << records.error().Message();
  return std::make_shared<const common::ParsedOIDs>(std::move(*records));
}

// The replaying getter with requests recorded and failures injected.
class ScriptedGetter : public snmprec::StaticSNMPGetter {
 public:
  using StaticSNMPGetter::StaticSNMPGetter;

  // The names of each GET in the order sent, sysUpTime.0 included, so tests can check chunk sizes
  // and order.
  std::vector<std::vector<std::string>> gets;
  std::set<std::string> failing;  // a GET naming one of them times out
  std::set<std::string> failing_in_chunks;  // only when asked with other OIDs
  // When set, overwrites the error status of every successful answer, so a GET can be made to fail
  // or to carry noSuchName.
  std::optional<std::int32_t> error_status;
  std::optional<kit::runtime::Signal> hold;  // GETs wait for it
  // Fired each time a held GET starts waiting, so a test knows the worker is inside the request
  // before it cancels.
  kit::runtime::Signal entered;
  bool bulk_fails = false;
  bool bulk_stuck = false;  // answers echo the request
  bool bulk_endless = false;  // every name has a successor; each answer takes a second
  std::set<std::string> next_fails;

  // Records the request before anything can fail, so even timed-out GETs appear in gets.
  Task<Packet> Get(std::vector<std::string> oids) override {
    gets.push_back(oids);
    if (hold) {
      entered.Fire();
      auto wait = hold->Wait(kit::runtime::Background());
      co_await std::move(wait);
    }
    for (const std::string& oid : oids) {
      // The names include sysUpTime.0, so a size above 2 means sysUpTime.0 plus at least two OIDs;
      // a fallback GET of one OID has size 2 and passes.
      if (failing.contains(oid) || (oids.size() > 2 && failing_in_chunks.contains(oid))) co_return tl::unexpected(kit::errors::New("request timeout"));
    }
    auto get = StaticSNMPGetter::Get(std::move(oids));
    Packet packet = co_await std::move(get);
    // Only a successful packet reaches here; the injected status replaces the status the replaying
    // getter gave.
    if (error_status) packet->ErrorStatus = *error_status;
    co_return packet;
  }
  // The client asks through GetBulkInto.
  Task<Error> GetBulkInto(std::vector<std::string> oids, std::uint8_t non_repeaters,
                          std::uint32_t max_repetitions, snmplib::Pdu& packet) override {
    // Counted before any injected behaviour, so refused and stuck GETBULKs count too.
    ++bulks;
    last_max_repetitions = max_repetitions;
    if (bulk_fails) co_return kit::errors::New("bulk refused");
    // Echoing the asked names back as Null bindings makes the walked part of the answer repeat the
    // name asked for, which the client reports as not increasing.
    if (bulk_stuck) {
      packet = {};
      for (const std::string& oid : oids) packet.Variables.push_back({oid, Asn1BER::Null, {}});
      co_return Error();
    }
    if (bulk_endless) {
      // Advancing the manual clock one second per answer gives walk-duration bounds exact numbers:
      // after n answers, n seconds have passed.
      clock->Advance(std::chrono::seconds(1));
      packet = {};
      packet.Variables.push_back({"1.3.6.1.2.1.1.3.0", Asn1BER::TimeTicks, std::uint32_t{1}});
      // Each answer extends the last asked name by ".1" once per repetition, so names always
      // increase and never leave the root: with 3 repetitions and root R, the first answer is R.1,
      // R.1.1, R.1.1.1.
      std::string name = oids.back();
      for (std::uint32_t i = 0; i < max_repetitions; ++i) {
        name += ".1";
        packet.Variables.push_back({name, Asn1BER::Integer, std::int64_t{1}});
      }
      co_return Error();
    }
    auto bulk = StaticSNMPGetter::GetBulkInto(std::move(oids), non_repeaters, max_repetitions,
                                              packet);
    co_return co_await std::move(bulk);
  }
  // GETNEXT walks of a name in next_fails are refused before anything is collected.
  Task<Error> Walk(std::string oid, snmplib::WalkFunc collector) override {
    if (next_fails.contains(oid)) co_return kit::errors::New("next refused");
    auto walk = StaticSNMPGetter::Walk(std::move(oid), std::move(collector));
    co_return co_await std::move(walk);
  }

  // GetBulkInto calls, including refused and injected ones.
  int bulks = 0;
  std::uint32_t last_max_repetitions = 0;
  // Set by the fixture to its own manual clock; only bulk_endless uses it.
  kit::runtime::ManualClock* clock = nullptr;
};

// Hands out one prepared getter.
class OneGetterCreator : public Creator {
 public:
  // The getter is moved into the first client made, so only one client gets it; the fixtures use
  // one worker.
  explicit OneGetterCreator(std::unique_ptr<SNMPGetter> getter) : getter_(std::move(getter)) {}
  kit::runtime::Task<ProcessorResult> NewClient(
      kit::runtime::Context, const config::snmp_client::Config&, std::shared_ptr<metrics::ProbeMetricsUpdates> metrics,
      const logger::Logger& log, const kit::runtime::Clock& clock) const override {
    auto client = std::make_unique<SNMPClient>(std::move(getter_), std::move(metrics), log, clock);
    // Walk bounds are applied per client, so a fixture can give a small variable count or
    // duration.
    client->SetWalkLimits(max_walk_variables, max_walk_duration);
    co_return client;
  }

  std::size_t max_walk_variables = snmplib::kDefaultMaxWalkVariables;
  std::chrono::nanoseconds max_walk_duration = snmplib::kDefaultMaxWalkDuration;

 private:
  // Mutable because NewClient is const but hands the getter away.
  mutable std::unique_ptr<SNMPGetter> getter_;
};

// Twenty scalars 1.3.6.1.4.1.9.1.1.0 ... 1.3.6.1.4.1.9.1.20.0 and a small table.
std::string Data() {
  // Each line is name|type|value. sysUpTime.0 comes first so every GET's added uptime name has a
  // record; the 9.2 table is followed by 9.3.0 so walks of 9.2 run past its end.
  std::string text = "1.3.6.1.2.1.1.3.0|67|4200\n";
  for (int i = 1; i <= 20; ++i) text += fmt::format("1.3.6.1.4.1.9.1.{}.0|2|{}\n", i, i);
  text +=
      "1.3.6.1.4.1.9.2.1.1|2|1\n"
      "1.3.6.1.4.1.9.2.1.2|2|2\n"
      "1.3.6.1.4.1.9.2.2.1|4|a\n"
      "1.3.6.1.4.1.9.2.2.2|4|b\n"
      "1.3.6.1.4.1.9.3.0|4|after\n";
  return text;
}

// Inclusive range: Scalars(1, 3) gives three OIDs.
std::vector<OID> Scalars(int from, int to) {
  std::vector<OID> oids;
  for (int i = from; i <= to; ++i) oids.emplace_back(fmt::format("1.3.6.1.4.1.9.1.{}.0", i));
  return oids;
}

// Defaults match the client's, so fixtures that pass no limits walk as a production client would.
struct WalkLimits {
  std::size_t variables = snmplib::kDefaultMaxWalkVariables;
  std::chrono::nanoseconds duration = snmplib::kDefaultMaxWalkDuration;
};

// Workers is 1 so every command goes to the one scripted getter, and MaxRepetitions 3 keeps bulk
// answers small enough to count by hand.
struct PoolFixture {
  explicit PoolFixture(int max_oids = 10, snmplib::Version version = snmplib::Version::V2c,
                       WalkLimits limits = {}) {
    config::snmp_client::Config config;
    config.Workers = 1;
    config.MaxOids = max_oids;
    config.MaxRepetitions = 3;
    config.Version = version;
    auto owned = std::make_unique<ScriptedGetter>(Records(Data()), config);
    // The raw pointer stays usable while the pool's worker holds the getter, that is until the
    // destructor's Stop has returned.
    getter = owned.get();
    getter->clock = &clock;
    auto one = std::make_unique<OneGetterCreator>(std::move(owned));
    one->max_walk_variables = limits.variables;
    one->max_walk_duration = limits.duration;
    creator = std::move(one);
    std::tie(ctx, cancel) = kit::runtime::WithCancel(kit::runtime::Background());
    // The metrics updates are null, so the client's per-GET duration update is skipped.
    auto made = Await(NewPool(ctx, config, *creator, clock, nullptr, "dev", ""));
    EXPECT_TRUE(made.has_value());
    pool = *made;
  }
  // Cancelling first ends the pool's context, so Stop does not wait on a worker blocked in its
  // queue.
  ~PoolFixture() {
    cancel();
    if (pool) Await(pool->Stop());
  }

  // Every call uses 1.3.6.1.4.1.9.1 as the source OID, which the metrics report back.
  Client::Reply GetAll(std::vector<OID> oids, std::vector<std::string>* names) {
    return Await(pool->GetAll(OID("1.3.6.1.4.1.9.1"), std::move(oids),
                                [names](const Variable& pdu) {
                                  names->push_back(pdu.Name);
                                  return Error();
                                }));
  }

  // Declared first so it is destroyed last, after the pool and its worker no longer read it.
  kit::runtime::ManualClock clock;
  ScriptedGetter* getter = nullptr;
  std::unique_ptr<Creator> creator;
  kit::runtime::Context ctx;
  kit::runtime::CancelFunc cancel;
  std::shared_ptr<Pool> pool;
};

// Turns the recorded GETs into their sizes, sysUpTime.0 included.
std::vector<std::size_t> Sizes(const std::vector<std::vector<std::string>>& gets) {
  std::vector<std::size_t> sizes;
  for (const auto& names : gets) sizes.push_back(names.size());
  return sizes;
}

std::vector<std::string> Texts(const std::vector<OID>& oids) { return OIDsToStrings(oids); }

// MaxOids 10 leaves 9 OIDs per GET beside sysUpTime.0: 20 scalars become 9, 9 and 2, sent as 10,
// 10 and 3 names.
TEST(PoolTest, GetAllChunksAroundSysUpTime) {
  PoolFixture f;
  std::vector<std::string> names;
  auto reply = f.GetAll(Scalars(1, 20), &names);
  ASSERT_FALSE(reply.Err) << reply.Err.Message();
  EXPECT_THAT(Sizes(f.getter->gets), ElementsAre(10, 10, 3));
  for (const auto& sent : f.getter->gets) EXPECT_EQ(sent.front(), "1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(names, Texts(Scalars(1, 20)));
  const metrics::SNMPRawMetrics& m = reply.Metrics;
  EXPECT_EQ(m.SourceOID, "1.3.6.1.4.1.9.1");
  EXPECT_EQ(m.QueryType, "get-all");
  EXPECT_EQ(m.NumRequests, 3);
  EXPECT_EQ(m.OidsSeen, 20);
  EXPECT_EQ(m.PacketsSent, 3);
  EXPECT_EQ(m.MaxOids, 10);
  EXPECT_TRUE(m.Success);
  EXPECT_TRUE(m.FellBackOids.empty());
  // The replaying getter names sysUpTime.0 without a dot: no device time.
  EXPECT_EQ(m.CollectionTimesLen(), 0u);

  f.getter->gets.clear();
  names.clear();
  // An empty list still makes one empty chunk, so a GET of sysUpTime.0 alone is sent.
  auto empty = f.GetAll({}, &names);
  EXPECT_FALSE(empty.Err);
  EXPECT_EQ(f.getter->gets, (std::vector<std::vector<std::string>>{{"1.3.6.1.2.1.1.3.0"}}));
  EXPECT_TRUE(names.empty());
}

// Chunk 2 is sent with 10 names and fails; from then on every OID of chunks 2 and 3 is sent alone,
// so only size-2 GETs follow.
TEST(PoolTest, GetAllFallsBackOIDByOIDFromTheFirstFailure) {
  // Chunk 2 (10 to 18) fails as a whole; it and chunk 3 go one OID at a time.
  PoolFixture f;
  f.getter->failing_in_chunks = {"1.3.6.1.4.1.9.1.12.0"};
  std::vector<std::string> names;
  auto reply = f.GetAll(Scalars(1, 20), &names);
  ASSERT_FALSE(reply.Err) << reply.Err.Message();
  std::vector<std::size_t> sizes = {10, 10};
  // Two chunk GETs, then 11 single GETs: 9 from chunk 2 and 2 from chunk 3.
  sizes.resize(2 + 11, 2);
  EXPECT_EQ(Sizes(f.getter->gets), sizes);
  EXPECT_EQ(names, Texts(Scalars(1, 20)));
  EXPECT_EQ(reply.Metrics.ErrorBeforeFallback, "request timeout");
  EXPECT_EQ(reply.Metrics.FellBackOids, Texts(Scalars(10, 20)));
  // 2 chunk GETs and 11 single GETs; the failed chunk GET counts as a request.
  EXPECT_EQ(reply.Metrics.NumRequests, 13);
  EXPECT_TRUE(reply.Metrics.Success);

  // The single GET of 12 fails too: chunk 2's answers are dropped and chunk 3
  // is never asked for.
  PoolFixture g;
  // Here 12 fails even when asked alone, so the fallback stops at it: singles 10, 11, 12.
  g.getter->failing = {"1.3.6.1.4.1.9.1.12.0"};
  names.clear();
  reply = g.GetAll(Scalars(1, 20), &names);
  ASSERT_TRUE(reply.Err);
  EXPECT_EQ(reply.Err.Message(),
            "get-all fallback for OID 1.3.6.1.4.1.9.1.12.0 failed: request timeout");
  // Chunk 2's collected answers are only handed to the collector after its whole fallback
  // succeeds, so 10 and 11 never reach names.
  EXPECT_THAT(Sizes(g.getter->gets), ElementsAre(10, 10, 2, 2, 2));
  EXPECT_EQ(names, Texts(Scalars(1, 9)));
  EXPECT_EQ(reply.Metrics.FellBackOids, Texts(Scalars(10, 18)));
  EXPECT_FALSE(reply.Metrics.Success);
  EXPECT_EQ(reply.Metrics.FailureReason, reply.Err.Message());
}

// Any value below 2 leaves no room beside sysUpTime.0 and is refused before any GET is sent.
TEST(PoolTest, GetAllRefusesTooFewMaxOids) {
  for (int max_oids : {1, 0, -3}) {
    PoolFixture f(max_oids);
    std::vector<std::string> names;
    auto reply = f.GetAll(Scalars(1, 3), &names);
    ASSERT_TRUE(reply.Err);
    EXPECT_THAT(reply.Err.Message(), ::testing::HasSubstr("max oids must be at least 2"));
    EXPECT_TRUE(f.getter->gets.empty());
  }
}

// A Get is sent as sysUpTime.0 followed by the OID, and the reply holds only the asked OID's
// binding.
TEST(PoolTest, GetShapesTheAnswer) {
  PoolFixture f;
  auto reply = Await(f.pool->Get(OID("1.3.6.1.4.1.9.1.3.0")));
  ASSERT_FALSE(reply.Err);
  ASSERT_TRUE(reply.PDU);
  EXPECT_EQ(reply.PDU->Name, "1.3.6.1.4.1.9.1.3.0");
  EXPECT_EQ(f.getter->gets.front(),
            (std::vector<std::string>{"1.3.6.1.2.1.1.3.0", "1.3.6.1.4.1.9.1.3.0"}));
  EXPECT_EQ(reply.Metrics.SourceOID, "1.3.6.1.4.1.9.1.3.0");
  EXPECT_EQ(reply.Metrics.QueryType, "get");
  EXPECT_EQ(reply.Metrics.OidsSeen, 1);

  // noSuchName is an answer; other error statuses fail the GET.
  f.getter->error_status = 2;
  // Status 2 is the client's noSuchName value and counts as answered, so no error is returned.
  EXPECT_FALSE(Await(f.pool->Get(OID("1.3.6.1.4.1.9.1.3.0"))).Err);
  // Any status other than 0 or noSuchName fails the GET with "SNMP" and the status name.
  f.getter->error_status = 5;
  auto failed = Await(f.pool->Get(OID("1.3.6.1.4.1.9.1.3.0")));
  ASSERT_TRUE(failed.Err);
  EXPECT_EQ(failed.Err.Message(), "SNMP GenErr");
  EXPECT_FALSE(failed.Metrics.Success);
  EXPECT_EQ(failed.Metrics.FailureReason, "SNMP GenErr");
}

struct Walked {
  std::vector<std::string> names;
  Collector Collect() {
    return [this](const Variable& pdu) {
      names.push_back(pdu.Name);
      return Error();
    };
  }
};

// The four rows of the 9.2 table in walk order.
const std::vector<std::string> kTable = {"1.3.6.1.4.1.9.2.1.1", "1.3.6.1.4.1.9.2.1.2",
                                         "1.3.6.1.4.1.9.2.2.1", "1.3.6.1.4.1.9.2.2.2"};

// With 3 repetitions, the first GETBULK answers three rows and the second answers the fourth row
// and then 9.3.0, which lies outside the root and ends the walk.
TEST(PoolTest, WalksWithGetBulkAndFallBackToGetNext) {
  PoolFixture f;
  Walked walked;
  auto reply = Await(f.pool->Walk(OID("1.3.6.1.4.1.9.2"), OID("1.3.6.1.4.1.9.2"),
                                    walked.Collect()));
  ASSERT_FALSE(reply.Err);
  EXPECT_EQ(walked.names, kTable);
  EXPECT_EQ(reply.Metrics.QueryType, "get-bulk");
  EXPECT_EQ(reply.Metrics.OidsSeen, 4);
  EXPECT_EQ(reply.Metrics.NumRequests, 1);
  EXPECT_EQ(f.getter->bulks, 2);  // 3 per answer; the second runs past the table
  EXPECT_TRUE(reply.Metrics.FellBackOids.empty());

  // An agent that echoes the request never advances: the walk ends and the
  // GETNEXT walk takes over.
  f.getter->bulk_stuck = true;
  walked.names.clear();
  reply = Await(f.pool->Walk(OID("1.3.6.1.4.1.9.2"), OID("1.3.6.1.4.1.9.2"), walked.Collect()));
  ASSERT_FALSE(reply.Err);
  EXPECT_EQ(walked.names, kTable);
  // The echoed name equals the name asked for, so the order check fails on the first binding and
  // the walk falls back to GETNEXT, which still collects the whole table.
  EXPECT_EQ(reply.Metrics.ErrorBeforeFallback, "OID not increasing: 1.3.6.1.4.1.9.2");
  EXPECT_EQ(reply.Metrics.FellBackOids, std::vector<std::string>{"1.3.6.1.4.1.9.2"});

  // Max repetitions 0 asks for 10.
  f.getter->bulk_stuck = false;
  // The settings are changed on the getter itself, which the client reads on each walk.
  GetterSettings settings = f.getter->Settings();
  settings.MaxRepetitions = 0;
  f.getter->Configure(settings);
  Await(f.pool->Walk(OID("1.3.6.1.4.1.9.2"), OID("1.3.6.1.4.1.9.2"), walked.Collect()));
  EXPECT_EQ(f.getter->last_max_repetitions, 10u);
}

// Running past a bound is an error of its own: a GETNEXT walk would meet the same bound, so
// neither case falls back.
TEST(PoolTest, EndlessWalksStopAtTheirBoundsWithoutFallback) {
  struct Case {
    WalkLimits limits;
    std::string error;
    std::size_t seen;
  };
  const std::string root = "1.3.6.1.4.1.9.9";
  // With 3 names per answer and one second per answer, the check once per answer sees 1s, 2s, 3s
  // and then 4s, which is longer than 3s: three answers, 9 names, collected; 5 variables lets the
  // sixth name trip the count.
  const Case cases[] = {
      {{5, std::chrono::hours(1)}, "failed to walk " + root + ": more than 5 variables", 5},
      // Three a second; the fourth second is one too many.
      {{1000, std::chrono::seconds(3)}, "failed to walk " + root + ": longer than 3s", 9},
  };
  for (const Case& c : cases) {
    PoolFixture f(10, snmplib::Version::V2c, c.limits);
    f.getter->bulk_endless = true;
    Walked walked;
    auto reply = Await(f.pool->Walk(OID(root), OID(root), walked.Collect()));
    ASSERT_TRUE(reply.Err) << c.error;
    EXPECT_EQ(reply.Err.Message(), c.error);
    EXPECT_EQ(walked.names.size(), c.seen) << c.error;
    EXPECT_EQ(reply.Metrics.OidsSeen, static_cast<double>(c.seen)) << c.error;
    EXPECT_TRUE(reply.Metrics.FellBackOids.empty()) << c.error;
  }
}

// Every GETBULK is refused, so all three OIDs fall back to GETNEXT; only 9.2.2's GETNEXT is
// refused, so one error comes back while the other two OIDs still collect.
TEST(PoolTest, WalkAllReportsOneErrorPerFailedOID) {
  PoolFixture f;
  f.getter->bulk_fails = true;
  f.getter->next_fails = {"1.3.6.1.4.1.9.2.2"};
  Walked walked;
  auto reply = Await(f.pool->WalkAll(
      OID("1.3.6.1.4.1.9.2"),
      {OID("1.3.6.1.4.1.9.2.1"), OID("1.3.6.1.4.1.9.2.2"), OID("1.3.6.1.4.1.9.3")},
      walked.Collect()));
  ASSERT_EQ(reply.Errs.size(), 1u);
  EXPECT_EQ(reply.Errs[0].Message(), "failed to walk 1.3.6.1.4.1.9.2.2: next refused");
  EXPECT_EQ(walked.names, (std::vector<std::string>{"1.3.6.1.4.1.9.2.1.1", "1.3.6.1.4.1.9.2.1.2",
                                                    "1.3.6.1.4.1.9.3.0"}));
  EXPECT_EQ(reply.Metrics.FailureReason, reply.Errs[0].Message());
  // Each OID of a WalkAll command is counted as one request in total.
  EXPECT_EQ(reply.Metrics.FellBackOids.size(), 3u);
  EXPECT_EQ(reply.Metrics.NumRequests, 1);
}

// SNMPv1 walks with GETNEXT only, so no GETBULK is sent and each binding is timed with the local
// clock on receipt.
TEST(PoolTest, SNMPv1WalksRecordReceiptTimes) {
  PoolFixture f(10, snmplib::Version::V1);
  Walked walked;
  auto reply = Await(f.pool->Walk(OID("1.3.6.1.4.1.9.2"), OID("1.3.6.1.4.1.9.2.1"),
                                    walked.Collect()));
  ASSERT_FALSE(reply.Err);
  EXPECT_EQ(reply.Metrics.QueryType, "walk");
  EXPECT_EQ(f.getter->bulks, 0);
  // The manual clock is never advanced here, so the receipt time equals the clock's current time.
  EXPECT_EQ(reply.Metrics.CollectionTimeForOID("1.3.6.1.4.1.9.2.1.2"), f.clock.Now());
}

// A caller blocked in a held GET is answered with errShutdown as soon as the pool's context ends,
// with nothing recorded on its metrics by the worker.
TEST(PoolTest, CallerThatGaveUpIsNeverWrittenAgain) {
  PoolFixture f;
  f.getter->hold.emplace();
  std::vector<std::string> names;
  auto pending = kit::runtime::SpawnFuture(f.pool->GetAll(
      OID("1.3.6.1.4.1.9.1"), Scalars(1, 3), [&names](const Variable& pdu) {
        names.push_back(pdu.Name);
        return Error();
      }));
  // Waiting for entered makes sure the worker has taken the command before the context is
  // cancelled.
  Await(f.getter->entered.Wait(kit::runtime::Background()));
  f.cancel();
  Client::Reply reply = kit::runtime::Ready(pending, "the get-all");
  // errShutdown and the "shutdown" reason are what the caller's side fills in when it stops
  // waiting.
  EXPECT_EQ(reply.Err, errShutdown);
  EXPECT_EQ(reply.Metrics.FailureReason, "shutdown");
  EXPECT_EQ(reply.Metrics.SourceOID, "1.3.6.1.4.1.9.1");
  EXPECT_EQ(reply.Metrics.NumRequests, 0);
  // The worker finishes its GET now and finds the collector cut off.
  f.getter->hold->Fire();
  // A request made after the context has ended gets errShutdown too.
  EXPECT_EQ(Await(f.pool->Get(OID("1.3.6.1.4.1.9.1.1.0"))).Err, errShutdown);
  EXPECT_TRUE(names.empty());
}

// A worker that, once its context has ended, holds on until released.
class HoldingProcessor : public SNMPRequestProcessor {
 public:
  // Sets the shared flag on destruction so a test can see that Stop has let go of every processor.
  HoldingProcessor(kit::runtime::Signal release, std::shared_ptr<std::atomic<bool>> destroyed)
      : release_(std::move(release)), destroyed_(std::move(destroyed)) {}
  ~HoldingProcessor() override { *destroyed_ = true; }

  // Ignores the queue and waits first for ctx to end and then for the release signal.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx, CommandQueue, std::string,
                                 int) override {
    // Never fired: the wait ends with ctx.
    kit::runtime::Signal never;
    auto wait_end = never.Wait(std::move(ctx));
    co_await std::move(wait_end);
    auto wait_release = release_.Wait(kit::runtime::Background());
    co_await std::move(wait_release);
  }

 private:
  kit::runtime::Signal release_;
  std::shared_ptr<std::atomic<bool>> destroyed_;
};

class HoldingCreator : public Creator {
 public:
  kit::runtime::Task<ProcessorResult> NewClient(
      kit::runtime::Context, const config::snmp_client::Config&,
      std::shared_ptr<metrics::ProbeMetricsUpdates>, const logger::Logger&,
      const kit::runtime::Clock&) const override {
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    // One flag per processor made, so the test checks every worker, not only the last.
    processors_destroyed.push_back(destroyed);
    co_return std::make_unique<HoldingProcessor>(release, destroyed);
  }

  kit::runtime::Signal release;
  mutable std::vector<std::shared_ptr<std::atomic<bool>>> processors_destroyed;
};

// Stop must not return while a worker is still running, and by the time it returns every processor
// has been destroyed.
TEST(PoolTest, StopReturnsOnceEveryWorkerHasEnded) {
  config::snmp_client::Config config;
  config.Workers = 2;
  HoldingCreator creator;
  kit::runtime::ManualClock clock;
  auto pool =
      *Await(NewPool(kit::runtime::Background(), config, creator, clock, nullptr, "d", ""));
  auto stopping = kit::runtime::SpawnFuture(pool->Stop());
  // The workers hold on: a stop that joins them cannot return meanwhile.
  const bool returned_early =
      stopping.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
  // Released before any assertion, so the workers can always end even if Stop had returned early.
  creator.release.Fire();
  ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  kit::runtime::Ready(stopping, "the pool to stop");
  EXPECT_FALSE(returned_early);
  for (const auto& destroyed : creator.processors_destroyed) EXPECT_TRUE(*destroyed);
}

// A default config is refused by NewPool with the worker-count message; the creator holds no
// getter.
TEST(PoolTest, NewPoolNeedsWorkers) {
  config::snmp_client::Config config;
  OneGetterCreator creator(nullptr);
  kit::runtime::ManualClock clock;
  auto made = Await(NewPool(kit::runtime::Background(), config, creator, clock, nullptr, "d", ""));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Message(), "worker count must be greater than zero");
}

}  // namespace
}  // namespace zendor::snmp::client
