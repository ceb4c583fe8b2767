#include "lib/kit/runtime/ring.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace zendor::kit::runtime {
namespace {

// Growth while the items wrap around the end must keep them in order.
TEST(RingTest, KeepsOrderAcrossGrowthAndWrap) {
  Ring<std::unique_ptr<int>> ring(5);
  std::deque<int> want;
  int next = 0;
  auto push = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ring.push_back(std::make_unique<int>(next));
      want.push_back(next++);
    }
  };
  auto pop = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_FALSE(ring.empty());
      EXPECT_EQ(*ring.pop_front(), want.front());
      want.pop_front();
    }
  };
  push(2);
  pop(1);
  push(1);  // wraps in room for 2
  push(2);  // grows to 4 from a wrapped state
  pop(2);
  push(3);  // wraps, then grows to the capacity
  EXPECT_TRUE(ring.full());
  EXPECT_EQ(ring.size(), 5u);
  pop(5);
  EXPECT_TRUE(ring.empty());
}

TEST(RingTest, ZeroCapacityIsAlwaysFull) {
  Ring<int> ring(0);
  EXPECT_TRUE(ring.full());
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace zendor::kit::runtime
