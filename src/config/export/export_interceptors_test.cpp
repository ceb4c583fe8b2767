/*
 * Checks both interceptors and the endpoint helpers on a request that already carries a URL and a
 * User-Agent, so each test can see what gets rewritten. The code under test reads TARVIX_AGENT_ID
 * and TARVIX_REGION from the process environment, so the fixture clears both around every test.
 */
#include "config/export/export_interceptors.h"

#include <gtest/gtest.h>

#include "lib/kit/env/env.h"
#include "version/user_agent.h"

namespace zendor::config {
namespace {

using kit::secret::Secret;

class ExportInterceptorsTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  // Asserting that Unset gives no error stops the test if a reset fails, rather than letting a
  // variable leak into the next test.
  static void Clear() {
    ASSERT_FALSE(kit::env::Unset("TARVIX_AGENT_ID"));
    ASSERT_FALSE(kit::env::Unset("TARVIX_REGION"));
  }
  // Every test starts from the same fixed URL and User-Agent, so a kept value can be told from a
  // replaced one.
  static influx::Request Intercepted(const influx::Interceptor& edit) {
    influx::Request request;
    request.Url = "https://influx.test/api/v2/write?org=o";
    request.Header.Set("User-Agent", "write-client");
    edit.Intercept(request);
    return request;
  }
};

TEST_F(ExportInterceptorsTest, InfluxWorkerHeaders) {
  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_ID", "agent-env"));
  Influx settings;
  // The configured shard header "9" is expected to lose to worker number 4. The custom header
  // survives and is read back as X-Custom.
  settings.Headers = {{"x-custom", Secret("v")}, {"x-tv-device-shard", Secret("9")}};
  auto request = Intercepted(*Interceptor(settings, 4));
  EXPECT_EQ(request.Url, "https://influx.test/api/v2/write?org=o");
  EXPECT_EQ(request.Header.Get("X-Custom"), "v");
  EXPECT_EQ(request.Header.Get("User-Agent"), version::UserAgent());
  EXPECT_EQ(request.Header.Get("X-Qv-Agent-Id"), "agent-env");
  EXPECT_EQ(request.Header.Get("X-Tv-Device-Shard"), "4");

  // A configured agent-id header, in any letter case, overrides the environment's agent-env.
  settings.Headers = {{"X-QV-Agent-ID", Secret("configured")}};
  EXPECT_EQ(Intercepted(*Interceptor(settings, 0)).Header.Get("X-Qv-Agent-Id"), "configured");
}

TEST_F(ExportInterceptorsTest, BackendEndpointAndDomain) {
  Tarvix settings;
  // With neither the region setting nor TARVIX_REGION set, the default region's domain is
  // expected.
  EXPECT_EQ(Domain(settings), "tarvix.com");  // the default region
  ASSERT_FALSE(kit::env::Set("TARVIX_REGION", "EU-Central"));
  EXPECT_EQ(Endpoint(settings), "https://api.eu.tarvix.com/tmetrics/v202207/metrics");
  // A non-empty region setting overrides the EU-Central set in the environment.
  settings.Region = Secret("ap-south");
  EXPECT_EQ(Domain(settings), "ap-south.tarvix.com");
  // A URL setting replaces the derived endpoint entirely.
  settings.URL = Secret("https://metrics.test/in");
  EXPECT_EQ(Endpoint(settings), "https://metrics.test/in");
}

TEST_F(ExportInterceptorsTest, BackendWorkerRequests) {
  Tarvix settings;
  settings.Region = Secret("eu");
  settings.Email = Secret("me@example.com");
  settings.Token = Secret("api");
  settings.CompanyID = Secret("c7");
  auto edit = Interceptor(settings, 2);
  // The agent id is set only after the interceptor is built, which shows the backend interceptor
  // reads it at each request and not when it is made.
  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_ID", "agent-later"));  // read at each request
  auto request = Intercepted(*edit);
  // The write client's own URL is replaced by the backend endpoint for region eu.
  EXPECT_EQ(request.Url, "https://api.eu.tarvix.com/tmetrics/v202207/metrics");
  EXPECT_EQ(request.Header.Get("User-Agent"), version::UserAgent());
  EXPECT_EQ(request.Header.Get("X-Qv-Auth-Email"), "me@example.com");
  EXPECT_EQ(request.Header.Get("X-Qv-Auth-Api-Token"), "api");
  EXPECT_EQ(request.Header.Get("X-Qv-Agent-Id"), "agent-later");
  EXPECT_EQ(request.Header.Get("X-Tv-Influx-Complete"), "true");
  EXPECT_EQ(request.Header.Get("X-Tv-Device-Shard"), "2");
  EXPECT_EQ(request.Header.Get("X-Tv-Cid"), "c7");
  // UserID was never set, so no user id value is expected.
  EXPECT_EQ(request.Header.Get("X-Tv-Uid"), "");
}

}  // namespace
}  // namespace zendor::config
