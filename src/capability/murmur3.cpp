/*
 * Computes the 32-bit MurmurHash3 of a byte string under a seed. Whole four-byte blocks are mixed
 * into the running hash. The one to three leftover bytes are mixed in without the rotate-and-add
 * step. Finally the length and an avalanche of shifts and multiplies spread the bits.
 */
#include "capability/murmur3.h"

#include <bit>

namespace zendor::capability {
namespace {

constexpr std::uint32_t kC1 = 0xcc9e2d51;
constexpr std::uint32_t kC2 = 0x1b873593;

// The same scrambling serves both the full blocks and the tail.
std::uint32_t MixBlock(std::uint32_t k) {
  k *= kC1;
  k = std::rotl(k, 15);
  return k * kC2;
}

}  // namespace

std::uint32_t Murmur3Sum32(std::string_view data, std::uint32_t seed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // For example, 7 bytes give 1 block and a 3-byte tail, which takes case 3.
  const std::size_t blocks = data.size() / 4;
  std::uint32_t h = seed;
  for (std::size_t i = 0; i < blocks; ++i) {
    // Blocks are little-endian whatever the machine.
    const unsigned char* b = bytes + i * 4;
    // b[3] is widened first because shifting a promoted int by 24 could reach its sign bit; the
    // lower bytes fit.
    std::uint32_t k = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
    h ^= MixBlock(k);
    h = std::rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  const unsigned char* tail = bytes + blocks * 4;
  std::uint32_t k = 0;
  // With no leftover bytes nothing is mixed; otherwise the fallthrough builds k little-endian from
  // up to three bytes.
  switch (data.size() & 3) {
    case 3:
      k ^= std::uint32_t{tail[2]} << 16;
      [[fallthrough]];
    case 2:
      k ^= std::uint32_t{tail[1]} << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      h ^= MixBlock(k);
  }
  // The length tells apart inputs whose tails give the same k: "a" and "a\0" both give k = 0x61.
  h ^= static_cast<std::uint32_t>(data.size());
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

}  // namespace zendor::capability
