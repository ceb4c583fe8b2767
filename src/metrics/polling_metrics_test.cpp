/*
 * Exercises PollingMetrics as report scripts use it: updates fold SNMPRawMetrics into per-source
 * sums, and each GetDeltasByOID read returns the change since the previous read and then moves the
 * baseline. The tests cover the empty first read, the figures key by key, which query types and
 * outcomes count where, the "curr" and "prev" states, and reads racing a poll thread. Every
 * request goes to the one source kOid, so every figure checked is for that source.
 */
#include "metrics/polling_metrics.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zendor::metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kOid[] = "1.3.6.1.2.1.2.2";

// Every request waits 100 ms in the queue and sees one retry, ten OIDs and two packets, so n
// requests add n, 10n and 2n to those sums; only the fetch time and the outcome vary.
SNMPRawMetrics Request(std::chrono::nanoseconds fetch, bool success = true) {
  SNMPRawMetrics raw;
  raw.SourceOID = kOid;
  raw.QueryType = "walk";
  raw.Duration = fetch;
  raw.TimeInQueue = milliseconds(100);
  raw.RetriesSeen = 1;
  raw.OidsSeen = 10;
  raw.PacketsReceived = 2;
  raw.Success = success;
  return raw;
}

TEST(PollingMetricsTest, FirstReadIsEmptyThenReadsGiveTheChangeSinceTheLast) {
  PollingMetrics metrics;
  const SNMPRawMetrics before = Request(seconds(9));
  metrics.Update(&before);
  // Before any read there is no baseline, so the first read is empty however much was updated; the
  // 9 s fetch goes into that baseline and into no later delta.
  EXPECT_THAT(metrics.GetDeltasByOID()[kOid], ::testing::IsEmpty());

  for (int i = 1; i <= 3; ++i) {
    const SNMPRawMetrics raw = Request(seconds(i));
    metrics.Update(&raw);
  }
  // Fetches of 1, 2 and 3 s give a fetch-time delta of 6 s, divided by 3 fetches for the average
  // 2; the maximum is 3 because the first read cleared the 9 s.
  const PollingKeyMap deltas = metrics.GetDeltasByOID()[kOid];
  EXPECT_EQ(deltas.size(), 14u);
  EXPECT_EQ(deltas.at("fetches-total"), 3);
  EXPECT_EQ(deltas.at("fetches-succeeded"), 3);
  EXPECT_EQ(deltas.at("fetching-time-avg-s"), 2);
  EXPECT_EQ(deltas.at("fetching-time-max-s"), 3) << "the maximum since the previous read";
  EXPECT_DOUBLE_EQ(deltas.at("queuing-time-avg-s"), 0.1);
  EXPECT_DOUBLE_EQ(deltas.at("queuing-time-max-s"), 0.1);
  EXPECT_EQ(deltas.at("retries"), 3);
  EXPECT_EQ(deltas.at("oids-received"), 30);
  EXPECT_EQ(deltas.at("packets-received"), 6);

  // A read with nothing new still gives all fourteen keys at 0; with no fetches the averages stay
  // as zero sums, not divided.
  const PollingKeyMap idle = metrics.GetDeltasByOID()[kOid];
  EXPECT_EQ(idle.size(), 14u);
  for (const auto& [key, value] : idle) EXPECT_EQ(value, 0) << key;
}

TEST(PollingMetricsTest, QueryTypesAndOutcomesCountWhereTheyBelong) {
  // The bulk-walk counts follow "get-bulk", not "walk", and the group-fetch counts follow
  // "get-all"; a fallback counts only for those two and only on success, and took-too-long counts
  // only with success.
  const struct {
    const char* query_type;
    bool success;
    bool fell_back;
    bool too_long;
    PollingKeyMap want;  // the keys that must be 1; every other count key stays 0
  } cases[] = {
      {"get-bulk", true, true, false,
       {{"bulk-walk-total", 1}, {"bulk-walk-successful-fallbacks", 1}, {"fetches-succeeded", 1}}},
      {"get-bulk", false, true, false, {{"bulk-walk-total", 1}}},
      {"get-all", true, true, false,
       {{"group-fetch-total", 1}, {"group-fetch-successful-fallbacks", 1},
        {"fetches-succeeded", 1}}},
      {"get-all", true, false, false, {{"group-fetch-total", 1}, {"fetches-succeeded", 1}}},
      {"get", true, true, false, {{"fetches-succeeded", 1}}},
      {"walk", true, false, true,
       {{"fetches-succeeded", 1}, {"fetches-took-too-long-but-succeeded", 1}}},
      {"walk", false, false, true, {}},
  };
  for (const auto& c : cases) {
    PollingMetrics metrics;
    // No source exists yet, so this read touches nothing; the checks below read the "curr" sums,
    // which do not depend on reads.
    metrics.GetDeltasByOID();
    SNMPRawMetrics raw = Request(seconds(1), c.success);
    raw.QueryType = c.query_type;
    raw.TookTooLong = c.too_long;
    if (c.fell_back) raw.FellBackOids = {"1.3.6.1.2.1.2.2.1.2"};
    metrics.Update(&raw);
    const PollingKeyMap state = *metrics.GetStateForOID(kOid, kPollingMetricsStateCurr);
    for (const char* key :
         {"fetches-succeeded", "fetches-took-too-long-but-succeeded", "bulk-walk-total",
          "bulk-walk-successful-fallbacks", "group-fetch-total",
          "group-fetch-successful-fallbacks"}) {
      const double want = c.want.contains(key) ? 1 : 0;
      EXPECT_EQ(state.at(key), want) << c.query_type << " success=" << c.success << " " << key;
    }
  }
}

TEST(PollingMetricsTest, StateOfOneSourceAsSumsOrNothing) {
  PollingMetrics metrics;
  // A null record changes nothing, yet an unknown OID gives an empty map rather than nothing.
  metrics.Update(nullptr);
  EXPECT_THAT(*metrics.GetStateForOID(kOid, kPollingMetricsStateCurr), ::testing::IsEmpty());

  const SNMPRawMetrics first = Request(seconds(1));
  const SNMPRawMetrics second = Request(seconds(2));
  metrics.Update(&first);
  metrics.Update(&second);
  const PollingKeyMap curr = *metrics.GetStateForOID(kOid, kPollingMetricsStateCurr);
  EXPECT_EQ(curr.at("fetches-total"), 2);
  // 1 s plus 2 s: the state holds the sum, not an average.
  EXPECT_EQ(curr.at("fetching-time-avg-s"), 3) << "a sum in the record";
  EXPECT_EQ(metrics.GetStateForOID(kOid, kPollingMetricsStatePrev), std::nullopt)
      << "no baseline before the first read";
  EXPECT_EQ(metrics.GetStateForOID(kOid, "next"), std::nullopt);

  metrics.GetDeltasByOID();
  const PollingKeyMap prev = *metrics.GetStateForOID(kOid, kPollingMetricsStatePrev);
  EXPECT_EQ(prev.at("fetches-total"), 2);
  // The baseline is taken after the maxima restart, so its maximum is 0 while the other sums are
  // kept.
  EXPECT_EQ(prev.at("fetching-time-max-s"), 0) << "maxima restart at every read";
  // String is itself a read; nothing came since the last one, so every delta is 0, with keys in
  // alphabetical order.
  EXPECT_EQ(metrics.String(),
            std::string("map[") + kOid +
                ":map[bulk-walk-successful-fallbacks:0 bulk-walk-total:0 fetches-succeeded:0 "
                "fetches-took-too-long-but-succeeded:0 fetches-total:0 fetching-time-avg-s:0 "
                "fetching-time-max-s:0 group-fetch-successful-fallbacks:0 group-fetch-total:0 "
                "oids-received:0 packets-received:0 queuing-time-avg-s:0 queuing-time-max-s:0 "
                "retries:0]]");
}

TEST(PollingMetricsTest, ReadsDuringUpdatesSeeWholeRequestsAndLoseNone) {
  PollingMetrics metrics;
  const SNMPRawMetrics first = Request(milliseconds(1));
  metrics.Update(&first);
  // Creating the source and taking its baseline first lets every read below find kOid with at and
  // get all fourteen keys instead of the empty first read.
  metrics.GetDeltasByOID();

  constexpr int kRequests = 20000;
  std::thread poller([&metrics] {
    for (int i = 0; i < kRequests; ++i) {
      const SNMPRawMetrics raw = Request(milliseconds(1));
      metrics.Update(&raw);
    }
  });
  double seen = 0;
  auto read = [&] {
    const PollingKeyMap deltas = metrics.GetDeltasByOID().at(kOid);
    // These ratios hold only if each read sees whole requests; a read landing between the parts of
    // one Update would break them.
    EXPECT_EQ(deltas.at("fetches-succeeded"), deltas.at("fetches-total"));
    EXPECT_EQ(deltas.at("oids-received"), 10 * deltas.at("fetches-total"));
    seen += deltas.at("fetches-total");
  };
  for (int i = 0; i < 2000; ++i) read();
  poller.join();
  read();
  // The last read after join collects the rest; the deltas add up to exactly kRequests, so no
  // request is lost or counted twice across reads.
  EXPECT_EQ(seen, kRequests);
}

}  // namespace
}  // namespace zendor::metrics
