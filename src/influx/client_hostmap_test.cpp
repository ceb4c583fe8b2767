/*
 * Checks that a client reaches a host name known only to the host map. The name sits under the
 * .invalid domain, which the name service never resolves, and the map points it at the local
 * capture server.
 */
#include <gtest/gtest.h>

#include "influx/client.h"
#include "influx/testing/capture_server.h"
#include "kit/metrics/manager.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"

// Its own binary: the host map is made once per process, from the
// environment as it is at the first backend connection.
namespace zendor::influx {
namespace {

namespace runtime = kit::runtime;

TEST(ClientHostMapTest, MappedNameIsReachedWithoutTheNameService) {
  CaptureServer server;
  const std::string port = server.URL().substr(server.URL().rfind(':') + 1);
  // env::Set returns an error value, so false means the variable was set.
  ASSERT_FALSE(kit::env::Set("TARVIX_RELIABLE_DNS_EXTRA_HOSTS", "metrics.made-up.invalid: 127.0.0.1"));
  ASSERT_FALSE(kit::env::Set("TARVIX_RELIABLE_DNS_INITIAL_REFRESH_TIMEOUT", "2s"));

  auto manager = kit::metrics::NewManager();
  auto client = Client::NewClient(
      Config{"http://metrics.made-up.invalid:" + port, kit::secret::Secret(), "o", "b", nullptr, 0},
      *manager, "influx", 0, logger::Logger());
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  client->Start(ctx);
  record::Record record{0, "m", {{"v", record::Value(std::int64_t{7}), true, {}, {}}}, false,
                        std::chrono::system_clock::time_point(std::chrono::seconds(1))};
  runtime::Await(client->Write(ctx, {record}));
  cancel();
  runtime::Await(client->Close(runtime::Background()), "the client's final flush");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The Host header keeps the mapped name although the connection went to the loopback address;
  // the body is one integer field at 1 s, written in nanoseconds.
  EXPECT_EQ(requests[0].Headers["Host"], "metrics.made-up.invalid:" + port);
  EXPECT_EQ(requests[0].Body, "m v=7i 1000000000\n");
}

}  // namespace
}  // namespace zendor::influx
