/*
 * Converts between address text and the raw network-order byte strings held for addresses and
 * masks. ParseIP turns text into 4 or 16 bytes, and IPText prints them back through the dotted,
 * mapped-IPv4 or zero-compressed IPv6 helpers. CIDRMask and HexBytes build and print masks.
 */
#include "legacymetadata/api/ip.h"

#include <arpa/inet.h>

#include <fmt/format.h>

namespace zendor::legacymetadata::api {

std::optional<std::string> ParseIP(std::string_view text) {
  // inet_pton reads a NUL-terminated C string, which a string_view need not be, so the text is
  // copied first.
  std::string terminated(text);
  unsigned char buf[16];
  if (inet_pton(AF_INET, terminated.c_str(), buf) == 1) {
    return std::string(reinterpret_cast<const char*>(buf), 4);
  }
  if (inet_pton(AF_INET6, terminated.c_str(), buf) == 1) {
    return std::string(reinterpret_cast<const char*>(buf), 16);
  }
  return std::nullopt;
}

namespace {

std::string Dotted(std::string_view b) {
  return fmt::format("{}.{}.{}.{}", static_cast<unsigned char>(b[0]), static_cast<unsigned char>(b[1]),
                     static_cast<unsigned char>(b[2]), static_cast<unsigned char>(b[3]));
}

bool IsV4Mapped(std::string_view b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return static_cast<unsigned char>(b[10]) == 0xff && static_cast<unsigned char>(b[11]) == 0xff;
}

// RFC 5952: the longest run of two or more zero groups (the first of equal
// runs) becomes "::"; no embedded dotted form except for mapped addresses.
std::string V6Text(std::string_view b) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) {
    groups[i] = static_cast<unsigned char>(b[2 * i]) << 8 | static_cast<unsigned char>(b[2 * i + 1]);
  }
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // For example, 1:0:0:2:0:0:0:3 first finds a run at 1 of length 2. It then finds a longer run
    // at 4 of length 3, so best becomes 4 and the text is 1:0:0:2::3.
    if (j - i > best_len && j - i >= 2) best = i, best_len = j - i;
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // Adds a separator only after a printed group, so there is no colon at the start or after
    // "::".
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

}  // namespace

std::string IPText(std::string_view bytes) {
  if (bytes.size() == 4) return Dotted(bytes);
  if (bytes.size() == 16) return IsV4Mapped(bytes) ? Dotted(bytes.substr(12)) : V6Text(bytes);
  return "?" + HexBytes(bytes);
}

std::string CIDRMask(int ones, int bytes_len) {
  std::string mask(bytes_len, '\0');
  for (int i = 0; i < bytes_len && ones > 0; ++i, ones -= 8) {
    // With ones 20 and 4 bytes, bytes 0 and 1 get 0xff and byte 2 gets 0xf0 from the 4 remaining
    // bits. The loop then stops with byte 3 still zero, giving 255.255.240.0.
    mask[i] = static_cast<char>(ones >= 8 ? 0xff : (0xff << (8 - ones)) & 0xff);
  }
  return mask;
}

std::string HexBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", c);
  return out;
}

}  // namespace zendor::legacymetadata::api
