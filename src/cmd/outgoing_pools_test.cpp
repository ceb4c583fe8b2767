#include "cmd/outgoing_pools.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zendor::cmd {
namespace {

// A hung peer holds only its own kind: no two kinds share threads, and each
// is logged under the kind the docs name.
TEST(OutgoingPoolsTest, EachKindHasThreadsOfItsOwn) {
  const OutgoingPools& pools = Pools();
  const kit::runtime::BlockingPool* all[] = {
      &pools.Bundle,      &pools.DiscoveryStatus, &pools.InterfaceMetadata,
      &pools.ErrorReport, &pools.NameLookup,      &pools.Blocking};
  std::set<const kit::runtime::BlockingPool*> distinct(std::begin(all), std::end(all));
  EXPECT_EQ(distinct.size(), std::size(all));
  std::set<std::string> kinds;
  for (const auto* pool : all) kinds.insert(pool->Kind());
  EXPECT_EQ(kinds, (std::set<std::string>{"bundle", "discovery status", "interface metadata",
                                          "error report", "name lookup", "blocking"}));
  EXPECT_EQ(&Pools(), &pools);
}

}  // namespace
}  // namespace zendor::cmd
