#include "lib/kit/runtime/descriptor_room.h"

#include <sys/resource.h>

#include <optional>

#include <gtest/gtest.h>

#include "lib/kit/testing/descriptor_limit.h"

namespace zendor::kit::runtime {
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

// Devices leave the reserve and as much again for the clients; what they
// claimed counts until it is given back.
TEST(DescriptorClaimTest, DevicesLeaveTheReserveAndTheClientsRoom) {
  constexpr std::size_t kSpare = 200;
  testing::SpareDescriptors spare(kSpare);
  ASSERT_TRUE(spare.Holds());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::size_t room = kSpare - 2 * DescriptorReserve(limit.rlim_cur);

  std::optional<DescriptorClaim> most;
  {
    auto claim = ClaimDeviceDescriptors(room - 2);
    ASSERT_TRUE(claim.has_value()) << claim.error();
    most.emplace(std::move(*claim));
  }
  auto past = ClaimDeviceDescriptors(3);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().Message(),
            fmt::format("Too many open files: the last {} descriptors below the limit of {} are "
                        "kept for the exporters, listeners and files and for the local API's "
                        "clients",
                        2 * DescriptorReserve(limit.rlim_cur), limit.rlim_cur));
  EXPECT_TRUE(ClaimDeviceDescriptors(2).has_value());
  most.reset();
  EXPECT_TRUE(ClaimDeviceDescriptors(room).has_value());
}

}  // namespace
}  // namespace zendor::kit::runtime
