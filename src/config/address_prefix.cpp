/*
 * Parses CIDR text into a family flag, a 16-byte network-order address and a length, then answers
 * containment and coverage questions bit by bit. ParseAddressPrefix and the YAML decoder make
 * prefixes. Contains tests one address. Overlaps compares two prefixes over the shorter length.
 * WhollyWithin splits a range into halves recursively until each half lies inside a single prefix.
 */
#include "config/address_prefix.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Fills bytes and returns true when text is an IPv4 or IPv6 address.
bool ParseAddress(const std::string& text, bool& ipv6, std::array<uint8_t, 16>& bytes) {
  // Zeroing first keeps the twelve unused bytes of an IPv4 address at zero, so Overlaps and
  // operator== see only the four written bytes.
  bytes.fill(0);
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    ipv6 = false;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    ipv6 = true;
    return true;
  }
  return false;
}

}  // namespace

errors::Result<AddressPrefix> ParseAddressPrefix(std::string_view text) {
  auto invalid = [&] { return tl::unexpected(errors::Errorf("invalid CIDR address: {}", text)); };
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return invalid();
  AddressPrefix prefix;
  prefix.Text = std::string(text);
  if (!ParseAddress(std::string(text.substr(0, slash)), prefix.IPv6, prefix.Address)) {
    return invalid();
  }
  std::string_view length = text.substr(slash + 1);
  // A leading minus is parsed, so the Bits < 0 check is what refuses "-1"; the end check refuses
  // trailing text such as "24x".
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), prefix.Bits);
  int max_bits = prefix.IPv6 ? 128 : 32;
  if (length.empty() || ec != std::errc() || end != length.data() + length.size() ||
      prefix.Bits < 0 || prefix.Bits > max_bits) {
    return invalid();
  }
  return prefix;
}

bool AddressPrefix::Contains(std::string_view address) const {
  bool ipv6 = false;
  std::array<uint8_t, 16> bytes{};
  if (!ParseAddress(std::string(address), ipv6, bytes) || ipv6 != IPv6) return false;
  int full = Bits / 8;
  for (int i = 0; i < full; ++i) {
    if (bytes[i] != Address[i]) return false;
  }
  int rest = Bits % 8;
  if (rest == 0) return true;
  // Example: Bits 20 gives full 2 and rest 4, so the mask 0xf0 compares only the high nibble of
  // the third byte.
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (bytes[full] & mask) == (Address[full] & mask);
}

bool Overlaps(const AddressPrefix& a, const AddressPrefix& b) {
  if (a.IPv6 != b.IPv6) return false;
  const int bits = std::min(a.Bits, b.Bits);
  for (int i = 0; i < bits; ++i) {
    // Bits are counted from the top of each byte: i = 9 reads byte 1, bit 6.
    const int bit = 7 - i % 8;
    if (((a.Address[i / 8] >> bit) & 1) != ((b.Address[i / 8] >> bit) & 1)) return false;
  }
  return true;
}

bool WhollyWithin(const AddressPrefix& range, const std::vector<AddressPrefix>& prefixes) {
  bool inside = false;
  for (const AddressPrefix& prefix : prefixes) {
    if (!Overlaps(range, prefix)) continue;
    // A prefix at least as wide as range that overlaps it covers the whole of range.
    if (prefix.Bits <= range.Bits) return true;
    inside = true;
  }
  if (!inside) return false;
  // Only prefixes smaller than range touch it: each half must be covered.
  AddressPrefix low = range;
  low.Bits = range.Bits + 1;
  AddressPrefix high = low;
  // Example: for a /23 range the split bit is 0x80 >> 7 = 0x01 in byte 2, giving two /24 halves
  // with that bit clear and set. Each step adds one bit, so the recursion ends once range is as
  // long as the longest overlapping prefix.
  const auto bit = static_cast<uint8_t>(0x80 >> (range.Bits % 8));
  low.Address[range.Bits / 8] &= static_cast<uint8_t>(~bit);
  high.Address[range.Bits / 8] |= bit;
  return WhollyWithin(low, prefixes) && WhollyWithin(high, prefixes);
}

errors::Error FieldDecoder<AddressPrefix>::Decode(const YamlNode& node, AddressPrefix& out) {
  auto text = DecodeText(node);
  if (!text) return text.error();
  return Assign(ParseAddressPrefix(*text), out);
}

}  // namespace zendor::config
