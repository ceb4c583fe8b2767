#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Numbers in little-endian base 128: seven bits a byte, the high bit set on
// every byte but the last. For buffers this program writes and reads itself.
namespace zendor::kit::varint {

// The bytes n takes.
inline std::size_t Size(std::uint64_t n) {
  std::size_t size = 1;
  for (; n >= 0x80; n >>= 7) ++size;
  return size;
}

// Writes n at out, which has room for Size(n) bytes; returns the end.
inline char* Put(char* out, std::uint64_t n) {
  for (; n >= 0x80; n >>= 7) *out++ = static_cast<char>((n & 0x7f) | 0x80);
  *out++ = static_cast<char>(n);
  return out;
}

inline void Append(std::string& out, std::uint64_t n) {
  for (; n >= 0x80; n >>= 7) out.push_back(static_cast<char>((n & 0x7f) | 0x80));
  out.push_back(static_cast<char>(n));
}

// Reads the number at in into n; returns the end.
inline const char* Get(const char* in, std::uint64_t& n) {
  n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    n |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return in;
  }
}

// Reads the number at pos of bytes and moves pos past it. Indexed rather than
// through the pointer form, which costs a replayed value a few instructions.
inline std::uint64_t Get(std::string_view bytes, std::size_t& pos) {
  std::uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[pos++]);
    n |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return n;
  }
}

}  // namespace zendor::kit::varint
