/*
 * Drives WalkOID against a recorded device whose first walks fail, using a manual clock and a
 * captured log. The tests show a plain walk rescuing a failed bulk walk without any pause, and a
 * third attempt held behind the pause that fails and gives up with the last error.
 */
#include "legacymetadata/util/walk.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/static_getter.h"

namespace zendor::legacymetadata::util {
namespace {

using kit::runtime::Await;

// A recorded device whose first walks fail.
class FlakyGetter : public snmp::snmprec::StaticSNMPGetter {
 public:
  // failures is how many walk calls, bulk and plain together, fail before calls reach the recorded
  // data.
  FlakyGetter(std::string_view snmprec, int failures)
      : StaticSNMPGetter(Records(snmprec), Config()), failures_(failures) {}

  Task<Bindings> BulkWalkAll(std::string oid) override { return Fail(std::move(oid), true); }
  Task<Bindings> WalkAll(std::string oid) override { return Fail(std::move(oid), false); }

 private:
  static std::shared_ptr<const common::ParsedOIDs> Records(std::string_view snmprec) {
    return std::make_shared<const common::ParsedOIDs>(
        std::move(*snmp::snmprec::ParseSnmprec(snmprec, "dev.snmprec", {}, {})));
  }
  // Settings chosen so the log text is exact: 5500 ms shows as "-t5", and the community is a
  // distinct string the last test searches for.
  static config::snmp_client::Config Config() {
    config::snmp_client::Config config;
    config.Host = "192.0.2.1";
    config.Version = snmplib::Version::V2c;
    config.Community = kit::secret::Secret("secret-community");
    config.Timeout = std::chrono::milliseconds(5500);
    config.Retries = 1;
    config.MaxRepetitions = 10;
    config.MaxOids = 20;
    return config;
  }
  Task<Bindings> Fail(std::string oid, bool bulk) {
    // The counter is shared by both walk kinds and keeps falling after zero, so every call after
    // the first failures calls goes through.
    if (failures_-- > 0) co_return tl::unexpected(kit::errors::New("request timeout"));
    auto walk = bulk ? StaticSNMPGetter::BulkWalkAll(oid) : StaticSNMPGetter::WalkAll(oid);
    co_return co_await std::move(walk);
  }
  int failures_;
};

// Two rows under the walked OID, in snmprec lines of OID, type tag and value; a walk returns both.
constexpr std::string_view kIfDescr =
    "1.3.6.1.2.1.2.2.1.2.1|4|eth0\n"
    "1.3.6.1.2.1.2.2.1.2.2|4|eth1\n";

// Reduces each captured JSON line to "level prefix message" so whole lines can be compared.
std::vector<std::string> Messages(const logger::CaptureWriter& writer) {
  std::vector<std::string> out;
  for (const auto& entry : writer.Entries()) {
    auto line = nlohmann::json::parse(entry);
    out.push_back(std::string(line["l"]) + " " + std::string(line["prefix"]) + " " + std::string(line["m"]));
  }
  return out;
}

TEST(WalkOID, PlainWalkRescuesAFailedBulkWalkWithoutPause) {
  // With one failure the bulk walk fails, and the plain walk on attempt 1 succeeds without any
  // clock advance.
  FlakyGetter getter(kIfDescr, 1);
  auto writer = std::make_shared<logger::CaptureWriter>();
  kit::runtime::ManualClock clock;
  auto result = Await(WalkOID("1.3.6.1.2.1.2.2.1.2", getter, zendorlog::New(logger::Logger::New(writer)),
                              "Interface", "[SNMP interface metadata]", clock));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 2u);
  EXPECT_EQ(Messages(*writer),
            (std::vector<std::string>{
                "warn [SNMP interface metadata] Interface SNMP retry 0, walk type snmpbulkwalk, poll err "
                "'request timeout' walking OID 1.3.6.1.2.1.2.2.1.2. SNMP settings retries 1, timeout 5 secs, "
                "max repetitions 10, max oids 20. snmpbulkwalk -v2c -c <community> 192.0.2.1 "
                "1.3.6.1.2.1.2.2.1.2 -t5 -r1 -Cr10",
                "info [SNMP interface metadata] Interface SNMP retry 1 on OID 1.3.6.1.2.1.2.2.1.2 succeeded"}));
}

TEST(WalkOID, GivesUpAfterThirdAttemptThatFollowsThePause) {
  FlakyGetter getter(kIfDescr, 3);
  auto writer = std::make_shared<logger::CaptureWriter>();
  kit::runtime::ManualClock clock;
  auto done = kit::runtime::SpawnFuture(WalkOID("1.3.6.1.2.1.2.2.1.2", getter,
                                                zendorlog::New(logger::Logger::New(writer)), "Interface",
                                                "[P]", clock));
  // Waits until the walk sleeps on the clock, that is, after attempts 0 and 1 have failed.
  clock.BlockUntilPending(1);
  EXPECT_TRUE(kit::runtime::Pending(done));
  // One second short of the pause the walk is still held; the last second releases attempt 2,
  // which fails too.
  clock.Advance(SNMP_POLL_SLEEP_TIME - std::chrono::seconds(1));
  EXPECT_TRUE(kit::runtime::Pending(done));
  clock.Advance(std::chrono::seconds(1));
  auto result = kit::runtime::Ready(done, "the walk to give up");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "request timeout");
  auto lines = Messages(*writer);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find("retry 1, walk type snmpwalk"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("retry 2, walk type snmpwalk"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3],
            "warn [P] Interface SNMP retry on OID 1.3.6.1.2.1.2.2.1.2 failed - giving up. SNMP settings "
            "retries 1, timeout 5 secs, max repetitions 10, max oids 20.");
  // The community appears only as a placeholder in the logged command lines.
  for (const auto& line : lines) EXPECT_EQ(line.find("secret-community"), std::string::npos);
}

}  // namespace
}  // namespace zendor::legacymetadata::util
