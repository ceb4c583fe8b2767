#include "lib/kit/runtime/descriptor_room.h"

#include <sys/resource.h>

#include <memory>
#include <optional>
#include <vector>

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

// Devices leave the reserve and the clients' share; what they claimed counts
// until it is given back.
TEST(DescriptorClaimTest, DevicesLeaveTheReserveAndTheClientsRoom) {
  constexpr std::size_t kSpare = 200;
  testing::SpareDescriptors spare(kSpare);
  ASSERT_TRUE(spare.Holds());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::size_t kept = DescriptorReserve(limit.rlim_cur) + ClientShare(limit.rlim_cur);
  const std::size_t room = kSpare - kept;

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
                        kept, limit.rlim_cur));
  EXPECT_TRUE(ClaimDeviceDescriptors(2).has_value());
  most.reset();
  EXPECT_TRUE(ClaimDeviceDescriptors(room).has_value());
}

// However much is free, the listeners' clients hold no more than their share
// together, so that idle ones cannot take what devices are built with.
TEST(DescriptorRoomTest, ClientsHoldNoMoreThanTheirShare) {
  testing::SpareDescriptors spare(600);
  ASSERT_TRUE(spare.Holds());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::size_t share = ClientShare(limit.rlim_cur);
  ASSERT_LT(share, 600 - DescriptorReserve(limit.rlim_cur));
  EXPECT_EQ(ClientRoom(), share);
  std::vector<std::unique_ptr<ClientDescriptor>> clients;
  for (std::size_t i = 0; i < share; ++i) clients.push_back(std::make_unique<ClientDescriptor>());
  EXPECT_EQ(ClientRoom(), 0u);
  clients.pop_back();
  EXPECT_EQ(ClientRoom(), 1u);
}

}  // namespace
}  // namespace zendor::kit::runtime
