/*
 * Tests the client end to end against a local capture server: the request target and the headers
 * each interceptor produces, the line protocol body with its escapes, and a failed request when a
 * header value holds a control character. A last test writes to a real metrics server, when one is
 * installed, and reads the series back.
 */
#include "influx/client.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "influx/interceptors.h"
#include "influx/testing/capture_server.h"
#include "influx/testing/victoria_metrics.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::influx {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
using kit::secret::Secret;

record::Record Sample(std::string device,
                      std::chrono::system_clock::time_point time =
                          std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))) {
  // Entries marked false become tags and those marked true become fields, as the request bodies
  // show: device and note as tags, in_octets and util as fields.
  return record::Record{
      0,
      "if stats",
      {{"device", record::Value(std::move(device)), false, {}, {}},
       {"note", record::Value(std::string("a,b=c d")), false, {}, {}},
       {"in_octets", record::Value(std::int64_t{42}), true, {}, {}},
       {"util", record::Value(0.5), true, {}, {}}},
      false, time};
}

// Writes the records through a client and stops it, as the exporter does.
void WriteAndStop(const Config& config, std::vector<record::Record> records) {
  auto manager = kit::metrics::NewManager();
  auto client = Client::NewClient(config, *manager, "influx", 2, logger::Logger());
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  client->Start(ctx);
  // Cancelling ctx before Close stops the error forwarding; Close on a fresh context then flushes
  // what the write left in the buffer.
  runtime::Await(client->Write(ctx, std::move(records)));
  cancel();
  runtime::Await(client->Close(runtime::Background()), "the client's final flush");
}

TEST(ClientTest, InfluxWorkerHeaders) {
  CaptureServer server;
  Config config{server.URL(), Secret("tok"), "org", "bkt",
                NewHeaderInterceptor({{"x-custom-HEADER", Secret("v")},
                                      {"x-tv-device-shard", Secret("9")},
                                      {"user-agent", Secret("mine")},
                                      {"X-QV-Agent-ID", Secret("")}},
                                     2, "zendor/v1", "agent-7"),
                0};
  WriteAndStop(config, {Sample("r1")});
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  auto& request = requests[0];
  // The write URL carries organisation and bucket as its query and asks for nanosecond precision.
  EXPECT_EQ(request.Target, "/api/v2/write?org=org&bucket=bkt&precision=ns");
  // Header names arrive canonicalised. For device shard, user agent and an empty agent id, the
  // interceptor's own arguments replace the configured values.
  EXPECT_EQ(request.Headers["X-Custom-Header"], "v");
  EXPECT_EQ(request.Headers["X-Tv-Device-Shard"], "2");
  EXPECT_EQ(request.Headers["User-Agent"], "zendor/v1");
  EXPECT_EQ(request.Headers["X-Qv-Agent-Id"], "agent-7");
  EXPECT_EQ(request.Headers["Authorization"], "Token tok");
  // The space in the measurement and the comma, equals sign and space in the tag value are escaped
  // with backslashes; integers carry the i suffix and the time is in nanoseconds.
  EXPECT_EQ(request.Body,
            "if\\ stats,device=r1,note=a\\,b\\=c\\ d in_octets=42i,util=0.5 "
            "1700000000000000000\n");
}

TEST(ClientTest, ConfiguredAgentIdStays) {
  CaptureServer server;
  Config config{server.URL(), Secret(), "o", "b",
                NewHeaderInterceptor({{"X-QV-Agent-ID", Secret("mine")}}, 0, "ua", "env"), 0};
  WriteAndStop(config, {Sample("r1")});
  ASSERT_EQ(server.Requests().size(), 1u);
  // A non-empty configured agent id beats the interceptor's argument, and an empty token sends no
  // Authorization header.
  EXPECT_EQ(server.Requests()[0].Headers["X-Qv-Agent-Id"], "mine");
  EXPECT_EQ(server.Requests()[0].Headers.count("Authorization"), 0u);
}

TEST(ClientTest, BackendWorkerGoesToEndpointExactly) {
  CaptureServer server;
  int agent_reads = 0;
  auto interceptor = NewTarvixInterceptor(
      server.URL() + "/tmetrics/v202207/metrics", {"me@example.com", Secret("api"), "", "u1"}, 3,
      "zendor/v1", [&] { return "agent-" + std::to_string(++agent_reads); }, logger::Logger());
  // The Config endpoint is never contacted: the request goes to the interceptor's URL, path
  // included.
  WriteAndStop(Config{"https://ignored.invalid", Secret(), "o", "b", interceptor, 0},
               {Sample("r1")});
  ASSERT_EQ(server.Requests().size(), 1u);
  auto request = server.Requests()[0];
  EXPECT_EQ(request.Target, "/tmetrics/v202207/metrics");
  EXPECT_EQ(request.Headers["X-Qv-Auth-Email"], "me@example.com");
  EXPECT_EQ(request.Headers["X-Qv-Auth-Api-Token"], "api");
  // The agent id function ran once for the one request, giving agent-1.
  EXPECT_EQ(request.Headers["X-Qv-Agent-Id"], "agent-1");
  EXPECT_EQ(request.Headers["X-Tv-Influx-Complete"], "true");
  EXPECT_EQ(request.Headers["X-Tv-Device-Shard"], "3");
  EXPECT_EQ(request.Headers["X-Tv-Uid"], "u1");
  EXPECT_EQ(request.Headers.count("X-Tv-Cid"), 0u);
  EXPECT_EQ(request.Headers["User-Agent"], "zendor/v1");
}

// A value that slipped past the settings' checks fails its own request
// instead of adding a header of its own.
TEST(ClientTest, AHeaderValueThatWouldBreakTheHeadFailsItsRequest) {
  CaptureServer server;
  // Both a CR LF pair and a lone LF in the value must fail the round trip before anything is sent.
  for (const std::string agent_id : {"agent-7\r\nX-Injected: 1", "agent-7\n"}) {
    auto transport = Wrap(NewCurlTransport(5s), NewHeaderInterceptor({}, 0, "ua", agent_id));
    Request request;
    request.Url = server.URL() + "/api/v2/write";
    auto response = transport->RoundTrip(runtime::Background(), request);
    ASSERT_FALSE(response) << response->Status;
    EXPECT_EQ(response.error().Message(),
              "post failed: header X-Qv-Agent-Id holds a control character, which a request "
              "header cannot carry");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(VictoriaMetricsTest, PointsArriveWithEscapes) {
  if (!VictoriaMetrics::Installed()) GTEST_SKIP() << "victoria-metrics not available";
  VictoriaMetrics vm;
  vm.Start();
  // Inside the server's retention period.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  WriteAndStop(Config{vm.URL(), Secret(), "o", "b", nullptr, 0},
               {Sample("r 1", now), Sample("r=2", now)});
  const std::string millis = std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  std::string exported;
  // Two devices with two fields each give four series, one export line each.
  runtime::WaitFor("the four series to be exported", [&] {
    exported = vm.Export("if.*");
    return std::count(exported.begin(), exported.end(), '\n') == 4;
  });
  // The server names each series as measurement_field and keeps the tag values unescaped.
  EXPECT_NE(exported.find(R"("__name__":"if stats_in_octets","device":"r 1","note":"a,b=c d")"),
            std::string::npos) << exported;
  EXPECT_NE(exported.find(R"("device":"r=2")"), std::string::npos) << exported;
  EXPECT_NE(exported.find(R"("values":[42],"timestamps":[)" + millis + "]"), std::string::npos)
      << exported;
  EXPECT_NE(exported.find(R"("__name__":"if stats_util")"), std::string::npos) << exported;
}

}  // namespace
}  // namespace zendor::influx
