/*
 * Checks InitSentry against a local capture server, reading the settings back through a setter or
 * the events the server receives. Every test starts and ends with all the variables it touches
 * cleared. Because InitSentry really initializes the client each time, each test sets its own DSN
 * and flushes before it counts events.
 */
#include "capability/init_sentry.h"

#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "lib/kit/env/env.h"
#include "sentry/client/capture_server_test.h"
#include "sentry/client/hub.h"
#include "system/operating_system.h"

namespace zendor::capability {
namespace {

using namespace std::chrono_literals;
using sentry::client::CaptureServer;
using sentry::client::ClientOptions;

// Every variable a test may set, so that Clear can keep values from leaking between tests.
const char* const kVariables[] = {
    "SENTRY_ENABLED",         "SENTRY_DSN",          "SENTRY_DEBUG",
    "SENTRY_EVENT_SAMPLE_RATE", "TARVIX_AGENT_ID",   "TARVIX_COMPANY_ID",
    "TARVIX_CAPABILITY_NAME", "TARVIX_CAPABILITY_VERSION", "TARVIX_REGION",
    "TARVIX_API_EMAIL",
};

class InitSentryTest : public testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }

  static void Clear() {
    // kit::env::Unset gives an error, which is falsy on success.
    for (const char* name : kVariables) ASSERT_FALSE(kit::env::Unset(name));
  }
  // A nullopt value unsets the variable, so a case can tell "unset" apart from the empty text.
  static void Set(const char* name, std::optional<std::string> value) {
    if (value) {
      ASSERT_FALSE(kit::env::Set(name, *value));
    } else {
      ASSERT_FALSE(kit::env::Unset(name));
    }
  }

  // The settings InitSentry made, seen by a setter of the caller.
  static ClientOptions Settings() {
    ClientOptions seen;
    // The setter runs after InitSentry has filled every option, so the copy shows exactly what the
    // environment produced.
    EXPECT_FALSE(InitSentry({[&](ClientOptions& options) { seen = options; }}));
    return seen;
  }

  // A fresh server per test; its Dsn() routes the client's events to it.
  CaptureServer server;
};

TEST_F(InitSentryTest, EventsCarryTheAgentsIdentity) {
  Set("SENTRY_DSN", server.Dsn());
  Set("TARVIX_AGENT_ID", "agent-7");
  // An empty company id must still come back as a tag with an empty value.
  Set("TARVIX_COMPANY_ID", "");
  Set("TARVIX_CAPABILITY_NAME", "zendor");
  Set("TARVIX_CAPABILITY_VERSION", "2.0.0");
  Set("TARVIX_REGION", "eu");
  Set("TARVIX_API_EMAIL", "ops@example.com");
  ASSERT_FALSE(InitSentry());
  sentry::client::CaptureException(kit::errors::New("disk full"));
  // Flushing first makes sure the event has been sent before the server is asked for it.
  ASSERT_TRUE(sentry::client::Flush(5s));

  auto received = server.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  const auto event = received[0].Event();
  const std::string hostname = *system::GetHostname();
  EXPECT_EQ(event["server_name"], hostname);
  EXPECT_EQ(event["release"], "2.0.0");
  EXPECT_EQ(event["environment"], "eu");
  EXPECT_EQ(event["tags"], (nlohmann::json{{"agent_id", "agent-7"},
                                           {"company_id", ""},
                                           {"capability", "zendor"},
                                           {"capability_version", "2.0.0"}}));
  EXPECT_EQ(event["user"], (nlohmann::json{{"id", "agent-7"}, {"email", "ops@example.com"}}));
  EXPECT_EQ(event["contexts"]["device"],
            (nlohmann::json{{"type", "device"}, {"name", hostname}, {"arch", "amd64"}}));
  auto app = event["contexts"]["app"];
  // The start time differs on each run, so only its UTC layout is checked; it is then erased so
  // the rest of the context can be compared exactly.
  EXPECT_TRUE(std::regex_match(app["app_start_time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? \+0000 UTC)")))
      << app["app_start_time"];
  app.erase("app_start_time");
  EXPECT_EQ(app, (nlohmann::json{{"type", "app"}, {"app_version", "2.0.0"}, {"app_arch", "amd64"}}));
}

TEST_F(InitSentryTest, SwitchesAndRatesFromTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> enabled, debug, rate;
    bool dsn_kept;
    bool debug_on;
    double sample_rate;
  };
  // Traces: "false" and "off" both turn reporting off and drop the DSN; "yes" is no true spelling,
  // so debug stays off; "most" fails to parse and gives rate 0; empty enabled text still counts as
  // on.
  const Case cases[] = {
      {"all unset", std::nullopt, std::nullopt, std::nullopt, true, false, 0},
      {"empty texts", "", "", "", true, false, 0},
      {"true texts", "True", "1", "0.25", true, true, 0.25},
      {"false texts", "false", "F", "1", false, false, 1},
      {"unparsable texts", "off", "yes", "most", false, false, 0},
  };
  // The DSN is set once, so only SENTRY_ENABLED decides whether it survives.
  Set("SENTRY_DSN", server.Dsn());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("SENTRY_ENABLED", c.enabled);
    Set("SENTRY_DEBUG", c.debug);
    Set("SENTRY_EVENT_SAMPLE_RATE", c.rate);
    const ClientOptions options = Settings();
    // options.Dsn wraps the text, so Value() is needed to compare it.
    EXPECT_EQ(options.Dsn.Value(), c.dsn_kept ? server.Dsn() : "");
    EXPECT_EQ(options.Debug, c.debug_on);
    EXPECT_EQ(options.SampleRate, c.sample_rate);
  }
}

// Even with a valid DSN, turning reporting off must leave the server with no events.
TEST_F(InitSentryTest, DisabledReportingSendsNothingWhateverTheDsn) {
  Set("SENTRY_DSN", server.Dsn());
  Set("SENTRY_ENABLED", "false");
  ASSERT_FALSE(InitSentry());
  sentry::client::CaptureException(kit::errors::New("disk full"));
  ASSERT_TRUE(sentry::client::Flush(5s));
  EXPECT_EQ(server.Count(), 0u);
}

// The second setter sees the tags the first cleared, which proves the order; it also supplies the
// DSN that the environment lacks.
TEST_F(InitSentryTest, SettersRunLastAndTheClientsErrorComesBack) {
  Set("TARVIX_AGENT_ID", "agent-7");
  const std::map<std::string, std::string> own = {{"bundle_id", "b1"}};
  EXPECT_FALSE(InitSentry({[](ClientOptions& options) { options.Tags.clear(); },
                           [&](ClientOptions& options) {
                             EXPECT_TRUE(options.Tags.empty());
                             options.Tags = own;
                             options.Dsn = kit::secret::Secret(server.Dsn());
                           }}));
  sentry::client::CaptureException(kit::errors::New("disk full"));
  ASSERT_TRUE(sentry::client::Flush(5s));
  auto received = server.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Event()["tags"], (nlohmann::json{{"bundle_id", "b1"}}));

  // A DSN without a project path makes the client's Init fail, and InitSentry hands that error
  // back unchanged.
  Set("SENTRY_DSN", "https://no-project@example.com");
  auto err = InitSentry();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid DSN: missing project id");
}

}  // namespace
}  // namespace zendor::capability
