#include "socket/descriptor_room.h"

#include <gtest/gtest.h>

namespace zendor::socket {
namespace {

// The clients' cap follows the descriptor limit: what is free of it beyond a
// reserve of 64, a quarter of a smaller limit.
TEST(DescriptorRoomTest, TheCapFollowsTheLimit) {
  struct Case {
    std::size_t limit, taken, room;
  };
  for (const Case& c : {Case{300, 36, 200}, Case{20000, 36, 19900}, Case{96, 36, 36},
                        Case{300, 236, 0}, Case{300, 237, 0}, Case{300, 400, 0},
                        Case{8, 0, 6}, Case{0, 0, 0}}) {
    EXPECT_EQ(ClientRoom(c.limit, c.taken), c.room) << c.limit << " " << c.taken;
  }
}

}  // namespace
}  // namespace zendor::socket
