/*
 * Tests LookupHost on numeric hosts, ports, family filtering and unknown names. Also tests
 * SharedLookup with a canceled context and with a live one, on a two-thread pool of its own.
 */
#include "lib/kit/netlookup/lookup.h"
#include "lib/kit/netlookup/shared_lookup.h"

#include <netinet/in.h>

#include <gtest/gtest.h>

#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::netlookup {
namespace {

runtime::BlockingPool& Pool() {
  // The pointer is never deleted, so the pool and its threads last for the whole process.
  static auto* const pool = new runtime::BlockingPool("name lookup", 2);
  return *pool;
}

TEST(LookupHost, NumericHostsWithPortAndFamily) {
  auto v4 = LookupHost("127.0.0.1", "8443");
  ASSERT_TRUE(v4.has_value()) << v4.error().Message();
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ(v4->front().Family(), AF_INET);
  EXPECT_EQ(v4->front().Text(), "127.0.0.1");
  // The port is kept in network order inside the sockaddr, so ntohs is needed before comparing it
  // with 8443.
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(v4->front().Get())->sin_port), 8443);

  // The long form "0:0::1" comes back from Text in compressed form as "::1".
  auto v6 = LookupHost("0:0::1");
  ASSERT_TRUE(v6.has_value()) << v6.error().Message();
  EXPECT_EQ(v6->front().Text(), "::1");

  // An IPv4 literal has no IPv6 address, so asking for AF_INET6 alone fails.
  EXPECT_FALSE(LookupHost("127.0.0.1", "", AF_INET6).has_value());
}

TEST(LookupHost, UnknownNameNamesTheHost) {
  auto missing = LookupHost("no-such-host.invalid");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("lookup no-such-host.invalid: "))
      << missing.error().Message();
}

TEST(SharedLookup, NumericHostsNeedNoContextAndNamesEndWithIt) {
  // The context is canceled before any call, yet the numeric host still succeeds, because
  // SharedLookup answers it before it checks ctx.
  auto [ended, cancel] = runtime::WithCancel(runtime::Background());
  cancel();
  auto numeric = runtime::Await(SharedLookup(Pool(), ended, "::1"));
  ASSERT_TRUE(numeric.has_value()) << numeric.error().Message();
  EXPECT_EQ(numeric->front().Text(), "::1");

  // A name with an ended context fails with the wrapped cancel error, and errors::Is still finds
  // runtime::Canceled through the wrap.
  auto named = runtime::Await(SharedLookup(Pool(), ended, "localhost"));
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().Message(), "lookup localhost: context canceled");
  EXPECT_TRUE(errors::Is(named.error(), runtime::Canceled));

  // With a live context and AF_INET only, localhost resolves to the IPv4 loopback address.
  auto found = runtime::Await(SharedLookup(Pool(), runtime::Background(), "localhost", AF_INET));
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(found->front().Text(), "127.0.0.1");
}

}  // namespace
}  // namespace zendor::kit::netlookup
