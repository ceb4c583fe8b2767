/*
 * Tests the sync measurement against a manual clock and a log writer that keeps each entry, then
 * the log fields of the raw SNMP metrics, the collection-time map and the joining of error texts.
 * Each fixture test builds its own metrics manager, so every counter starts at zero and can be
 * compared exactly.
 */
#include "metrics/source_metrics.h"

#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/metrics/manager.h"
#include "lib/kit/runtime/manual_clock.h"
#include "metrics/device_descriptor.h"

namespace zendor::metrics {
namespace {

using std::chrono::seconds;

// Keeps each log entry as written so that a test can parse it afterwards; the lock guards the list
// in case entries arrive from more than one thread.
class CapturingWriter final : public logger::Writer {
 public:
  kit::errors::Error Write(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    entries.emplace_back(entry);
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> entries;
};

class SourceMetricsTest : public ::testing::Test {
 protected:
  std::shared_ptr<kit::metrics::Manager> manager = kit::metrics::NewManager();
  std::shared_ptr<SnmpDeviceMetrics> device =
      NewSnmpDeviceMetrics(*manager, DeviceDescriptor{"d", "192.0.2.1", "7"}.Labels("v1")).value();
  // Time moves only when a test calls Advance, so every elapsed figure below is exact.
  kit::runtime::ManualClock clock;
  std::shared_ptr<CapturingWriter> writer = std::make_shared<CapturingWriter>();
  logger::Logger log = logger::Logger::New(writer);
};

TEST_F(SourceMetricsTest, SyncCountsItsDurationAndTheTimeSinceThePreviousSync) {
  SourceMetrics source(*device, "ifTable", "table", clock);
  const SyncMetrics first = source.Monitor();
  first.IncrementFetchCount();
  first.IncrementReceivedOIDCount(12);
  first.Success();
  clock.Advance(seconds(1));
  SNMPRawMetrics raw;
  // One second has passed since Monitor, well inside the 5 s period, so raw is not marked too
  // long.
  first.Done(&raw, seconds(5), log);
  EXPECT_EQ(device->SnmpSyncTimeElapsedNanos.Value(), 1e9);
  EXPECT_EQ(device->SnmpTimeBetweenSyncsNanos.Value(), 0) << "no sync before the first";
  EXPECT_EQ(device->SnmpFetchCount.Value(), 1);
  EXPECT_EQ(device->SnmpOidsReceived.Value(), 12);
  EXPECT_EQ(device->SnmpSuccesses.Value(), 1);
  EXPECT_FALSE(raw.TookTooLong);

  // The second sync starts 1 s + 4 s = 5 s after the first one started, which is the time between
  // syncs. It ends at once, within its 5 s period, so nothing is counted as too long and nothing
  // is logged.
  clock.Advance(seconds(4));
  const SyncMetrics second = source.Monitor();
  second.Failure();
  second.Done(nullptr, seconds(5), log);
  EXPECT_EQ(device->SnmpTimeBetweenSyncsNanos.Value(), 5e9);
  EXPECT_EQ(device->SnmpFailures.Value(), 1);
  EXPECT_EQ(device->SnmpSyncTimesTooLong.Value(), 0);
  EXPECT_TRUE(writer->entries.empty());

  // A measurement made through the device itself counts into the same success counter, raising it
  // from one to two.
  device->SourceMetrics("sysUpTime", "scalar").Monitor().Success();
  EXPECT_EQ(device->SnmpSuccesses.Value(), 2) << "the device's own measurement handle";
}

TEST_F(SourceMetricsTest, SyncLongerThanItsPeriodIsCountedMarkedAndLogged) {
  SourceMetrics timed(*device, "joined", "join.Table", clock);
  const SyncMetrics sync = timed.Monitor();
  // 2.5 s against a 2 s period makes this sync too long.
  clock.Advance(std::chrono::milliseconds(2500));
  SNMPRawMetrics raw;
  sync.Done(&raw, seconds(2), log);

  EXPECT_EQ(device->SnmpSyncTimesTooLong.Value(), 1);
  EXPECT_TRUE(raw.TookTooLong);
  // Exactly one warn entry is expected. Its keys are checked in the order they were written, which
  // is why the entry is parsed as ordered JSON.
  ASSERT_EQ(writer->entries.size(), 1u);
  const auto entry = nlohmann::ordered_json::parse(writer->entries[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("l", "period_ms", "elapsed_ms", "source", "t", "m"));
  EXPECT_EQ(entry["l"], "warn");
  EXPECT_EQ(entry["period_ms"], 2000000);
  EXPECT_EQ(entry["elapsed_ms"], 2500000);
  EXPECT_EQ(entry["source"], "joined");
  EXPECT_EQ(entry["m"], "SNMP join.Table fetch took too long");
}

// The fourteen fields always come in a fixed order. Group and collection_times are added at the
// end only once they are set, which brings the count to sixteen.
TEST(SNMPRawMetricsTest, LogFieldsInTheirOrder) {
  SNMPRawMetrics raw;
  raw.NumRequests = 2;
  raw.QueryType = "get-bulk";
  raw.FellBackOids = {"1.1", "1.2", "1.3", "1.4", "1.5", "1.6"};
  raw.MaxRepetitions = 10;
  raw.Success = true;
  std::vector<std::string> keys;
  for (const auto& field : raw.ToLogFields()) keys.push_back(field.key);
  EXPECT_THAT(keys, ::testing::ElementsAre("num_requests", "packets_sent", "packets_received",
                                           "retries_seen", "oids_seen", "query_type",
                                           "fell_back_oids", "error_before_fallback", "max_oids",
                                           "max_repetitions", "retries", "success",
                                           "took_too_long", "failure_reason"));
  // Of the six fell-back OIDs, only the first five appear, joined with commas.
  EXPECT_EQ(std::get<std::string>(raw.ToLogFields()[6].value), "1.1,1.2,1.3,1.4,1.5");

  raw.Group = "index";
  raw.CollectionTimes.Store("1.3.6.1.2.1.1.3.0",
                            std::chrono::system_clock::time_point(std::chrono::nanoseconds(
                                1'700'000'000'120'000'000)));
  const auto fields = raw.ToLogFields();
  ASSERT_EQ(fields.size(), 16u);
  EXPECT_EQ(fields[14].key, "group");
  EXPECT_EQ(fields[15].key, "collection_times");
  // The pattern leaves the day, the hour, the minute and the zone open, so the check holds in
  // whatever zone the time is shown; only the seconds and the two-digit fraction are fixed.
  EXPECT_THAT(std::get<std::string>(fields[15].value),
              ::testing::MatchesRegex(R"(1\.3\.6\.1\.2\.1\.1\.3\.0=2023-11-1.T..:..:20\.12(Z|[+-]..:..))"));
  EXPECT_EQ(raw.CollectionTimesLen(), 1u);
  EXPECT_TRUE(raw.CollectionTimeForOID("1.3.6.1.2.1.1.3.0"));
  // Lookup by OID is exact: a prefix of a stored OID finds nothing.
  EXPECT_FALSE(raw.CollectionTimeForOID("1.3.6.1.2.1.1.3"));
}

// A name stored again keeps only its latest time, also once moved.
TEST(CollectionTimeMapTest, KeepsTheLatestTimeOfEachName) {
  using Time = CollectionTimeMap::TimePoint;
  const Time first(seconds(1)), second(seconds(2));
  CollectionTimeMap times;
  times.Store(".1.3.6.1.2.1.1.3.0", first);
  times.Store(".1.3.6.1.2.1.2.2.1.10.1", first);
  const std::vector<std::string> response = {".1.3.6.1.2.1.1.3.0", ".1.3.6.1.2.1.2.2.1.10.2"};
  // StoreEach maps each response item to a name through the given function and stores every name
  // at one time. The repeated name moves to the later time and the new name is added, which leaves
  // three entries.
  times.StoreEach(response, [](const std::string& name) { return name; }, second);
  CollectionTimeMap moved = std::move(times);
  EXPECT_EQ(moved.Size(), 3u);
  EXPECT_EQ(moved.Load(".1.3.6.1.2.1.1.3.0"), second);
  EXPECT_EQ(moved.Load(".1.3.6.1.2.1.2.2.1.10.1"), first);
  EXPECT_EQ(moved.Load(".1.3.6.1.2.1.2.2.1.10"), std::nullopt);
  EXPECT_THAT(moved.Entries(),
              ::testing::UnorderedElementsAre(::testing::Pair(".1.3.6.1.2.1.1.3.0", second),
                                              ::testing::Pair(".1.3.6.1.2.1.2.2.1.10.1", first),
                                              ::testing::Pair(".1.3.6.1.2.1.2.2.1.10.2", second)));
  CollectionTimeMap copied;
  // Copy assignment into a map that already exists gives the same entries in the same order.
  copied = moved;
  EXPECT_EQ(copied.Entries(), moved.Entries());
}

// Names are kept as what they share with the name before them and the rest:
// each reads back whole whatever it shares, also past 127 bytes.
TEST(CollectionTimeMapTest, ReadsBackEveryNameWhole) {
  using Time = CollectionTimeMap::TimePoint;
  const std::string longer = ".1.3.6.1.4.1." + std::string(300, '7');
  const std::vector<std::string> names = {
      ".1.3.6.1.2.1.2.2.1.10.9",  ".1.3.6.1.2.1.2.2.1.10.10", ".1.3.6.1.2.1.2.2.1.10",
      "1.3.6.1.2.1.31.1.1.1.1.1", "",                         longer,
      longer + ".1",              ".1.3.6.1.4.1.7",
  };
  CollectionTimeMap times;
  // Times are i / 2 seconds, so neighbours share a time: names 0 and 1 get 0 s, names 2 and 3 get
  // 1 s, and so on.
  for (std::size_t i = 0; i < names.size(); ++i) times.Store(names[i], Time(seconds(i / 2)));
  std::vector<std::pair<std::string, Time>> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected.emplace_back(names[i], Time(seconds(i / 2)));
    EXPECT_EQ(times.Load(names[i]), Time(seconds(i / 2))) << names[i];
  }
  // Entries come back in the order the names were stored.
  EXPECT_EQ(times.Entries(), expected);
  EXPECT_EQ(times.Size(), names.size());
  EXPECT_EQ(times.Load(".1.3.6.1.2.1.2.2.1.10.1"), std::nullopt);
  // A prefix of a stored name is not found, and neither is the long name cut to 200 bytes.
  EXPECT_EQ(times.Load(longer.substr(0, 200)), std::nullopt);
}

TEST(JoinErrsTest, JoinsTheTextsWithCommas) {
  // An empty list joins to an empty text.
  EXPECT_EQ(JoinErrs({}), "");
  EXPECT_EQ(JoinErrs({kit::errors::New("timeout"), kit::errors::New("no such name")}),
            "timeout,no such name");
}

}  // namespace
}  // namespace zendor::metrics
