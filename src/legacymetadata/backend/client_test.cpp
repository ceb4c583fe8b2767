/*
 * Tests the backend Client against the python double and hung servers. They cover the rule on
 * which URLs may carry credentials, delivery of headers and credentials, the total time-out,
 * cancellation through the context, and that calls blocked on a hung host leave an unrelated write
 * service free to send. Every test shares one process-wide call pool from Calls().
 */
#include "legacymetadata/backend/client.h"

#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "influx/testing/capture_server.h"
#include "influx/testing/hung_server.h"
#include "influx/write_service.h"
#include "legacymetadata/backend/testing/backend_double.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::legacymetadata::backend {
namespace {

using kit::runtime::Await;
using kit::runtime::Background;
using namespace std::chrono_literals;

// The interface-metadata calls' threads, as the program has them; never
// destroyed, as a call may outlive its test.
kit::runtime::BlockingPool& Calls() {
  // Sixteen threads leave room for the eight uploads that the hung-host test keeps blocked at the
  // same time.
  static auto* const pool = new kit::runtime::BlockingPool("interface metadata", 16);
  return *pool;
}

TEST(BackendClientTest, CredentialsTravelOnlyOverHttpsOrToLoopback) {
  struct Case {
    std::string url;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{
           {"https://api.tarvix.com/api/x", true},
           {"http://127.0.0.1:8080/api/x", true},
           {"http://127.9.9.9/api/x", true},
           {"http://[::1]:8080/api/x", true},
           {"http://localhost/api/x", true},
           {"http://api.tarvix.com/api/x", false},
           {"http://10.0.0.1/api/x", false},
           {"not a url", false},
       }) {
    EXPECT_EQ(MayCarryCredentials(c.url), c.allowed) << c.url;
  }

  Client client(Calls());
  // This host is neither HTTPS nor loopback, so Do refuses before sending anything. The check
  // further down confirms the token does not leak into the error message.
  auto response = Await(client.Do(Background(), Request{.Method = "GET",
                                                        .Url = "http://192.0.2.1/api/x",
                                                        .Auth = Credentials{"a@b", kit::secret::Secret("tok")}}));
  ASSERT_FALSE(response);
  EXPECT_TRUE(kit::errors::Is(response.error(), ErrInsecureCredentials));
  EXPECT_EQ(response.error().Message().find("tok"), std::string::npos);
}

TEST(BackendClientTest, SendsHeadersAndCredentialsAndReadsTheAnswer) {
  // The double accepts only the token "tok".
  testing::BackendDouble backend("tok");
  Client client(Calls());
  auto response = Await(client.Do(
      Background(), Request{.Method = "GET",
                            .Url = backend.Base() + "/api/internal/device/7/interfaces",
                            .Headers = {{"Content-Type", "application/json"}},
                            .Auth = Credentials{"ops@example.com", kit::secret::Secret("tok")}}));
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->Status, 200);
  EXPECT_EQ(response->Body, "[]");
  const auto seen = backend.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["headers"]["X-QV-Auth-Email"], "ops@example.com");
  EXPECT_EQ(seen[0]["headers"]["X-QV-Auth-API-Token"], "tok");
  EXPECT_EQ(seen[0]["headers"]["Content-Type"], "application/json");
}

TEST(BackendClientTest, ABackendThatDoesNotAnswerTimesOut) {
  testing::BackendDouble backend("tok");
  // The double waits 30 s before answering. The 1 s total time-out must end the call well inside
  // the 20 s bound checked below.
  backend.Configure({{"hang_seconds", 30}});
  Client client(Calls(), Timeouts{.Connect = 1s, .Total = 1s});
  const auto start = std::chrono::steady_clock::now();
  auto response = Await(client.Do(
      Background(), Request{.Method = "GET", .Url = backend.Base() + "/api/internal/device/7/interfaces"}));
  EXPECT_FALSE(response);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(BackendClientTest, AnEndedContextEndsTheTransfer) {
  testing::BackendDouble backend("tok");
  backend.Configure({{"hang_seconds", 30}});
  Client client(Calls());
  auto [ctx, cancel] = kit::runtime::WithCancel(Background());
  auto pending = kit::runtime::SpawnFuture(
      client.Do(ctx, Request{.Method = "GET", .Url = backend.Base() + "/api/internal/device/7/interfaces"}));
  // Waiting until the double has recorded the request makes the cancel land during the transfer,
  // not before it starts.
  kit::runtime::WaitFor("the request to reach the double",
                        [&] { return backend.Requests().size() == 1; });
  cancel();
  auto response = kit::runtime::Ready(pending, "the cancelled request to end");
  ASSERT_FALSE(response);
  // Canceled comes out because Perform gives the parent context's error priority over curl's
  // error.
  EXPECT_EQ(response.error(), kit::runtime::Canceled);
}

// API hosts that take the connection, or the TLS handshake, and never
// answer hold the interface-metadata calls only: an InfluxDB write beside
// them goes out at once.
TEST(BackendClientTest, AHungAPIHostHoldsNoInfluxWrite) {
  influx::HungServer api;
  influx::CaptureServer influxdb;
  // Keeps the colon, so port is ":PORT" and can be pasted straight after the host.
  const std::string port = api.URL().substr(api.URL().rfind(':'));
  auto [ctx, cancel] = kit::runtime::WithCancel(Background());
  Client client(Calls());
  std::vector<std::future<kit::errors::Result<Response>>> uploads;
  // Two schemes times four devices gives eight uploads. The http ones wait for an answer and the
  // https ones wait in the handshake.
  for (const char* scheme : {"http", "https"}) {
    for (int device = 0; device < 4; ++device) {
      uploads.push_back(kit::runtime::SpawnFuture(client.Do(
          ctx, Request{.Method = "PUT",
                       .Url = std::string(scheme) + "://127.0.0.1" + port + "/api/v5/interfaces",
                       .Auth = Credentials{"ops@example.com", kit::secret::Secret("tok")}})));
    }
  }
  // Every upload must hold its connection before the write starts, so the write really runs beside
  // them.
  kit::runtime::WaitFor("every upload to reach the hung host",
                        [&] { return api.Connections() == uploads.size(); });

  const kit::runtime::Clock& clock = kit::runtime::RealClock();
  influx::WriteService writer(influx::WriteURL(influxdb.URL(), "o", "b"), "",
                              influx::NewCurlTransport(5s), {}, clock, [] { return 0.0; },
                              logger::Logger());
  writer.Enqueue({.Text = "m v=1\n", .Lines = 1, .Expires = clock.Now() + 1h});
  // SendDue must finish without error within 5 s while all eight uploads are still blocked.
  EXPECT_FALSE(kit::runtime::Ready(kit::runtime::SpawnFuture(writer.SendDue(Background())),
                                   "the write beside the hung uploads", 5s));
  EXPECT_EQ(writer.DeliveredLines(), 1u);

  // Ending the shared context must release every upload, and each one must report Canceled.
  cancel();
  for (auto& upload : uploads) {
    auto answer = kit::runtime::Ready(upload, "a cancelled upload");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kit::runtime::Canceled);
  }
}

}  // namespace
}  // namespace zendor::legacymetadata::backend
