#include "sentry/client/client.h"

#include <gtest/gtest.h>

#include "sentry/client/http_transport.h"
#include "sentry/client/testing/capture_server.h"
#include "sentry/client/testing/report_pool.h"

namespace zendor::sentry::client {
namespace {

using namespace std::chrono_literals;
namespace errors = kit::errors;

// Counts what it is handed and sends nothing.
class CountingTransport : public Transport {
 public:
  void Send(Request) override { ++sent; }
  bool Flush(std::chrono::nanoseconds) override { return true; }
  std::size_t Close(std::chrono::nanoseconds) override { return 0; }
  int sent = 0;
};

// Over the HTTP transport unless options name one.
std::shared_ptr<Client> MakeClient(ClientOptions options) {
  if (!options.Transport) options.Transport = NewHTTPTransport(TestReportPool(), options.Debug);
  auto client = Client::New(std::move(options));
  EXPECT_TRUE(client) << client.error();
  return *client;
}

TEST(ClientTest, EventCarriesTheOptionsTheScopeAndTheError) {
  CaptureServer server;
  ClientOptions options;
  options.Dsn = kit::secret::Secret(server.Dsn("pubkey"));
  options.ServerName = "host-1";
  options.Release = "1.2.3";
  options.Environment = "eu";
  options.Tags = {{"agent_id", "a1"}, {"capability", "zendor"}};
  options.AttachStacktrace = true;
  auto client = MakeClient(options);
  Scope scope;
  scope.SetTag("capability", "override");
  scope.SetUser({.Id = "a1", .Email = "ops@example.com"});
  scope.SetContext("os", {{"type", "os"}, {"name", "Linux"}});
  scope.SetFingerprint({"poll failed"});
  const auto cause = errors::New("connection refused");
  client->CaptureException(errors::Wrap(cause, "poll failed"), scope);
  ASSERT_TRUE(client->Flush(5s));

  auto received = server.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  const auto& request = received[0];
  EXPECT_EQ(request.target, "/api/42/envelope/");
  EXPECT_EQ(request.content_type, "application/x-sentry-envelope");
  EXPECT_EQ(request.auth, "Sentry sentry_version=7, sentry_client=zendor-sentry/1.0, sentry_key=pubkey");
  EXPECT_EQ(request.body.find("pubkey"), std::string::npos);

  std::istringstream lines(request.body);
  std::string header, item, payload;
  std::getline(lines, header);
  std::getline(lines, item);
  std::getline(lines, payload);
  const auto event = request.Event();
  EXPECT_EQ(nlohmann::json::parse(header)["event_id"], event["event_id"]);
  EXPECT_EQ(nlohmann::json::parse(item),
            (nlohmann::json{{"type", "event"}, {"length", payload.size()}}));

  EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["server_name"], "host-1");
  EXPECT_EQ(event["release"], "1.2.3");
  EXPECT_EQ(event["environment"], "eu");
  EXPECT_EQ(event["tags"], (nlohmann::json{{"agent_id", "a1"}, {"capability", "override"}}));
  EXPECT_EQ(event["user"], (nlohmann::json{{"id", "a1"}, {"email", "ops@example.com"}}));
  EXPECT_EQ(event["contexts"]["os"], (nlohmann::json{{"type", "os"}, {"name", "Linux"}}));
  EXPECT_EQ(event["fingerprint"], nlohmann::json::array({"poll failed"}));
  const auto& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["value"], "poll failed: connection refused");
  // Outermost first: the last frame is the place that reported the error.
  const auto& frames = exception["stacktrace"]["frames"];
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames.back().value("function", "").find("EventCarriesTheOptions"), std::string::npos)
      << frames.back();
}

TEST(ClientTest, StackOnlyWhenAttachStacktraceIsOn) {
  for (bool attach : {false, true}) {
    CaptureServer server;
    ClientOptions options;
    options.Dsn = kit::secret::Secret(server.Dsn());
    options.AttachStacktrace = attach;
    auto client = MakeClient(options);
    client->CaptureException(errors::New("e"), {});
    ASSERT_TRUE(client->Flush(5s));
    auto received = server.WaitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Event()["exception"]["values"][0].contains("stacktrace"), attach);
  }
}

TEST(ClientTest, NothingLeavesWithoutADsnOrAnError) {
  CaptureServer server;
  auto without_dsn = MakeClient({});
  without_dsn->CaptureException(errors::New("lost"), {});
  EXPECT_TRUE(without_dsn->Flush(5s));

  ClientOptions options;
  options.Dsn = kit::secret::Secret(server.Dsn());
  auto with_dsn = MakeClient(options);
  with_dsn->CaptureException(errors::Error(), {});
  EXPECT_TRUE(with_dsn->Flush(5s));
  EXPECT_EQ(server.Count(), 0u);
}

TEST(ClientTest, SampleRateSendsItsShareOfEvents) {
  struct Case {
    double rate;
    int min_sent;
    int max_sent;
  };
  // 2000 events at 0.25: 500 expected, the bounds are five standard deviations off.
  const Case cases[] = {{0, 2000, 2000}, {1, 2000, 2000}, {0.25, 400, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    auto transport = std::make_shared<CountingTransport>();
    ClientOptions options;
    options.Dsn = kit::secret::Secret("https://k@example.invalid/1");
    options.SampleRate = c.rate;
    options.Transport = transport;
    auto client = MakeClient(options);
    for (int i = 0; i < 2000; ++i) client->CaptureException(errors::New("e"), {});
    EXPECT_GE(transport->sent, c.min_sent);
    EXPECT_LE(transport->sent, c.max_sent);
  }
}

}  // namespace
}  // namespace zendor::sentry::client
