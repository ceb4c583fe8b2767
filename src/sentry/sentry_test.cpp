/*
 * Tests the collector's error reporting as the program sets it up. Each test initialises reporting
 * through Init with a fixed manual clock and a loopback capture server. The tests then check the
 * tags, user and contexts of what arrives, which errors the package's CaptureException leaves
 * unreported, and how logged captures carry their pairs as tags.
 */
#include <gtest/gtest.h>

#include "lib/kit/env/env.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/manual_clock.h"
#include "logger/process.h"
#include "sentry/capture.h"
#include "sentry/client/hub.h"
#include "sentry/client/testing/capture_server.h"
#include "sentry/client/testing/report_pool.h"
#include "sentry/init.h"
#include "system/operating_system.h"
#include "version/version.h"

namespace zendor::sentry {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class SentryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kit::env::Set("SENTRY_DSN", server.Dsn()));
    ASSERT_FALSE(kit::env::Set("TARVIX_CAPABILITY_NAME", "zendor"));
    ASSERT_FALSE(kit::env::Set("TARVIX_API_EMAIL", "ops@example.com"));
    // CompanyID is empty, so Init's tags leave it out, unlike the library's identity tags, which
    // would send it empty.
    ASSERT_FALSE(Init({.AgentID = "agent-7",
                       .CompanyID = "",
                       .CapabilityVersion = "3.1",
                       .BundleVersion = "unknown-no-bundle"},
                      client::TestReportPool(), clock));
  }

  // The client is not closed here; the next SetUp replaces it with one aimed at that test's
  // server.
  void TearDown() override {
    for (const char* name : {"SENTRY_DSN", "TARVIX_CAPABILITY_NAME", "TARVIX_API_EMAIL"}) {
      ASSERT_FALSE(kit::env::Unset(name));
    }
  }

  // Every event that reached the server once the client has flushed.
  std::vector<nlohmann::json> Events(std::size_t want) {
    // Because the client flushes first, WaitFor should usually return at once; want only bounds
    // the wait.
    EXPECT_TRUE(client::Flush(5s));
    std::vector<nlohmann::json> events;
    for (const auto& received : server.WaitFor(want)) events.push_back(received.Event());
    return events;
  }

  client::CaptureServer server;
  // The 123400 microseconds are expected to appear in app_start_time as ".1234", with the trailing
  // zeros dropped.
  kit::runtime::ManualClock clock{sys_days{2026y / January / 22} + 14h + 49min + 13s + 123400us};
};

TEST_F(SentryTest, ReportsCarryTheCollectorsTagsUserAndContexts) {
  CaptureException(kit::errors::New("bundle download failed"));
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  // There is no company_id here: Init skips empty values, and its tags replace the library's
  // entire set.
  EXPECT_EQ(event["tags"], (nlohmann::json{{"agent_id", "agent-7"},
                                           {"capability", "zendor"},
                                           {"capability_version", "3.1"},
                                           {"bundle_id", "unknown-no-bundle"}}));
  EXPECT_EQ(event["user"], (nlohmann::json{{"id", "agent-7"}, {"email", "ops@example.com"}}));

  const auto os = *system::GetOperatingSystem();
  EXPECT_EQ(event["contexts"]["os"], (nlohmann::json{{"type", "os"},
                                                     {"name", os.Name},
                                                     {"version", os.Version},
                                                     {"build", os.Release}}));
  EXPECT_EQ(event["contexts"]["app"],
            (nlohmann::json{{"type", "app"},
                            {"app_version", version::BuildVersion},
                            {"app_build", version::BuildCommit},
                            {"app_arch", "amd64"},
                            {"app_start_time", "2026-01-22 14:49:13.1234 +0000 UTC"}}));
  // Init's device context replaces the library's, so it carries "hostname" and not "name".
  EXPECT_EQ(event["contexts"]["device"], (nlohmann::json{{"type", "device"},
                                                         {"arch", "amd64"},
                                                         {"hostname", *system::GetHostname()}}));
}

TEST_F(SentryTest, CancellationsAreNotReported) {
  // A cancellation, wrapped or not, and an empty error are expected to send nothing. Only the
  // deadline error arrives, so exactly one event is expected after the flush.
  CaptureException(kit::runtime::Canceled);
  CaptureException(kit::errors::Wrap(kit::runtime::Canceled, "walk"));
  CaptureException(kit::errors::Error());
  CaptureException(kit::runtime::DeadlineExceeded);
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "context deadline exceeded");
}

TEST_F(SentryTest, LoggedCapturesCarryTheirPairsAsTags) {
  logger::CaptureError("new device", kit::errors::New("no address"), "device", "r1", "attempt", 3);
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["tags"]["device"], "r1");
  // The integer 3 arrives as the text "3", and the process scope's tags still come along with the
  // pairs.
  EXPECT_EQ(events[0]["tags"]["attempt"], "3");
  EXPECT_EQ(events[0]["tags"]["agent_id"], "agent-7");

  // The pairs hold for that one report only.
  CaptureException(kit::errors::New("later"));
  // The server keeps every request, so the first event is still there and events[1] is the later
  // capture, which has no local pairs.
  events = Events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[1]["tags"].contains("device"));
}

}  // namespace
}  // namespace zendor::sentry
