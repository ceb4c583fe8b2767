/*
 * Tests that a gRPC channel follows the host map, and how targets are chosen. The first test swaps
 * the resolver's answer through a shared atomic and checks that Get keeps its channel while the
 * map's addresses stay the same and replaces it once they change. The second checks the target's
 * branches: a scheme kept as it is, an unmapped host sent to DNS, and a proxy overriding the map.
 */
#include "capability/hostmap/grpc_channel.h"

#include <grpcpp/security/credentials.h>

#include <atomic>
#include <tuple>

#include <gtest/gtest.h>

#include "capability/hostmap/reliable_host_map.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/tasks.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::capability::hostmap {
namespace {

TEST(ReliableGRPCChannel, NewChannelOnlyOnceTheMapChanged) {
  // Proxy variables would send every target down the passthrough branch; clearing the enable flag
  // leaves the environment's default in force.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                           "TARVIX_RELIABLE_DNS_ENABLED"}) {
    ASSERT_FALSE(kit::env::Unset(name));
  }
  // The map's refresh tasks run on the process runtime, so it must be started before the first
  // lookup.
  kit::runtime::Runtime::Process().Start();
  kit::runtime::ManualClock clock;
  auto [ctx, stop] = kit::runtime::WithCancel(kit::runtime::Background());
  auto address = std::make_shared<std::atomic<int>>(1);
  auto map = std::make_shared<ReliableHostMap>(
      kit::runtime::Runtime::Process().Blocking(), ctx, clock, logger::Logger(),
      ReliableHostmapConfig{}, ParseHostMap("api.test: 10.0.0.1"),
      [address](const std::string&) -> kit::errors::Result<std::vector<std::string>> {
        return std::vector<std::string>{"10.0.0." + std::to_string(address->load())};
      });
  ReliableGRPCChannel channel("api.test:8443", grpc::InsecureChannelCredentials(), map);

  auto first = channel.Get();
  // The first look-up starts the map's own first refresh: let it end, so that
  // its answer cannot land after the refreshes below and undo them.
  kit::runtime::WaitFor("the map's first refresh to end", [] {
    return kit::runtime::CountTasks([](std::string_view role, std::string_view) {
             return role == "reliable-host-map-first-refresh" ||
                    role == "reliable-host-map-resolve";
           }) == 0;
  });
  // The mapped target lists the address with the default port appended, while the authority keeps
  // the real name for TLS and the :authority header.
  EXPECT_EQ(channel.Target().Target, "ipv4:10.0.0.1:8443");
  EXPECT_EQ(channel.Target().Authority, "api.test:8443");
  kit::runtime::Await(map->Refresh(ctx, std::chrono::seconds(5)));  // the same addresses
  // The test expects a refresh with unchanged answers to leave the generation as it was, so Get
  // returns the cached channel.
  EXPECT_EQ(channel.Get(), first);

  *address = 2;
  kit::runtime::Await(map->Refresh(ctx, std::chrono::seconds(5)));
  auto second = channel.Get();
  EXPECT_NE(second, first);
  EXPECT_EQ(channel.Target().Target, "ipv4:10.0.0.2:8443");
  EXPECT_EQ(channel.Get(), second);
  // Cancelling the context ends the map's refresh loop before the test's objects go away.
  stop();
}

TEST(GRPCReliableDnsTarget, ProxyMapAndNameService) {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                           "TARVIX_RELIABLE_DNS_ENABLED"}) {
    ASSERT_FALSE(kit::env::Unset(name));
  }
  kit::runtime::ManualClock clock;
  auto [ctx, stop] = kit::runtime::WithCancel(kit::runtime::Background());
  ReliableHostMap map(kit::runtime::Runtime::Process().Blocking(), ctx, clock, logger::Logger(),
                      ReliableHostmapConfig{}, ParseHostMap("api.test: 10.0.0.1"),
                      [](const std::string& host) -> kit::errors::Result<std::vector<std::string>> {
                        // Always failing, so refreshes never change the seed entry for api.test.
                        return tl::unexpected(kit::errors::Errorf("no such host {}", host));
                      });
  // other.test is not in the map, so the address goes to gRPC's DNS resolver unchanged.
  EXPECT_EQ(GRPCReliableDnsTarget("other.test:8443", map).Target, "dns:///other.test:8443");
  EXPECT_EQ(GRPCReliableDnsTarget("unix:///run/x", map).Target, "unix:///run/x");
  ASSERT_FALSE(kit::env::Set("HTTPS_PROXY", "http://proxy.test:3128"));
  // With a proxy set, even the mapped api.test is passed through to the proxy rather than to its
  // mapped addresses.
  EXPECT_EQ(GRPCReliableDnsTarget("api.test:443", map).Target, "passthrough:///api.test:443");
  ASSERT_FALSE(kit::env::Unset("HTTPS_PROXY"));
  stop();
}

}  // namespace
}  // namespace zendor::capability::hostmap
