#pragma once

#include <cstdint>
#include <string_view>

// The share of devices of this instance when the host agent runs several
// instances as one group.
namespace zendor::capability {

// TARVIX_GROUP_INDEX and TARVIX_GROUP_RUNNING_COUNT as decimal unsigned 32-bit
// numbers, 0 when unset or empty. Any other text fails a precondition and
// ends the process: the instance must not poll a share it invented.
std::uint32_t GroupIndex();
std::uint32_t GroupRunningCount();

// Whether the device with this key belongs to this instance: always when
// TARVIX_GROUP_ID is unset or empty or the running count is 0; otherwise when
// the key's MurmurHash3 (seed 0) modulo the running count is this index.
bool IsPartitionAssigned(std::string_view key);

}  // namespace zendor::capability
