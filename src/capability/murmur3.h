#pragma once

#include <cstdint>
#include <string_view>

namespace zendor::capability {

// MurmurHash3, x86 32-bit variant, of the bytes of data.
std::uint32_t Murmur3Sum32(std::string_view data, std::uint32_t seed = 0);

}  // namespace zendor::capability
