/*
 * Converts route distinguishers between "administrator:assigned" text, the 64-bit number of their
 * 8-byte form, and raw bytes. Text is split on ':' and '.', each piece is read by a bounded
 * decimal parser with Go strconv error texts, and the type is packed into the top 16 bits; bytes
 * are decoded as big-endian fields.
 */
#include "legacymetadata/util/route_dist.h"

#include <arpa/inet.h>

#include <charconv>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace zendor::legacymetadata::util {

namespace {

// Always returns at least one part; empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A decimal number no larger than max, with an error text as Go's strconv gives.
kit::errors::Result<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars still consumes all digits on overflow, so that case passes the end check and gets
  // the range error below; empty text, a sign or trailing characters are syntax errors.
  if (text.empty() || end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return tl::unexpected(kit::errors::Errorf("strconv.ParseUint: parsing \"{}\": invalid syntax", text));
  }
  if (ec == std::errc::result_out_of_range || n > max) {
    return tl::unexpected(kit::errors::Errorf("strconv.ParseUint: parsing \"{}\": value out of range", text));
  }
  return n;
}

// Callers must keep from + len within bytes.
std::uint64_t Be(std::string_view bytes, std::size_t from, std::size_t len) {
  std::uint64_t n = 0;
  for (std::size_t i = from; i < from + len; ++i) n = n << 8 | static_cast<unsigned char>(bytes[i]);
  return n;
}

}  // namespace

kit::errors::Result<std::uint32_t> ParseASN(std::string_view text) {
  if (!text.empty() && text.back() == 'L') text.remove_suffix(1);
  std::string plain(text);
  auto parts = Split(text, '.');
  // Asdot needs exactly two parts of up to 65535 each: "1.10" becomes 1 << 16 | 10 = 65546; other
  // counts fall to plain parsing and fail on the dot.
  if (parts.size() == 2) {
    auto high = ParseDecimal(parts[0], std::numeric_limits<std::uint16_t>::max());
    if (!high) return tl::unexpected(kit::errors::Errorf("failed to parse high-order ASdot ASN {}: {}", text, high.error()));
    auto low = ParseDecimal(parts[1], std::numeric_limits<std::uint16_t>::max());
    if (!low) return tl::unexpected(kit::errors::Errorf("failed to parse low-order ASdot ASN {}: {}", text, low.error()));
    plain = std::to_string(*high << 16 | *low);
  }
  auto asn = ParseDecimal(plain, std::numeric_limits<std::uint32_t>::max());
  if (!asn) return tl::unexpected(kit::errors::Errorf("failed to parse ASplain ASN {}: {}", plain, asn.error()));
  return static_cast<std::uint32_t>(*asn);
}

kit::errors::Result<std::uint64_t> GetRouteDistVal(std::string_view text) {
  auto parts = Split(text, ':');
  if (parts.size() != 2) return tl::unexpected(kit::errors::Errorf("malformed route-distinguisher: {}", text));
  std::uint64_t value = 0;
  std::uint16_t type = EC_TYPE_AS;
  unsigned char v4[4];
  if (inet_pton(AF_INET, std::string(parts[0]).c_str(), v4) == 1) {
    type = EC_TYPE_IP;
    value = std::uint64_t{EC_TYPE_IP} << 48 | Be(std::string_view(reinterpret_cast<char*>(v4), 4), 0, 4) << 16;
  } else {
    auto asn = ParseASN(parts[0]);
    if (!asn) {
      return tl::unexpected(kit::errors::Errorf("failed to parse route-distinguisher ASN from {}: {}", text, asn.error()));
    }
    // An AS above 16 bits takes the 4-octet type: "4200000000:7" gives 2 << 48 | 4200000000 << 16
    // | 7.
    if (*asn > 65535) {
      type = EC_TYPE_AS_4_OCTET;
      value = std::uint64_t{EC_TYPE_AS_4_OCTET} << 48 | std::uint64_t{*asn} << 16;
    } else {
      // Type 0 keeps the top 16 bits zero: "65000:100" gives 65000 << 32 | 100.
      value = std::uint64_t{*asn} << 32;
    }
  }
  auto assigned = ParseDecimal(parts[1], std::numeric_limits<std::uint32_t>::max());
  if (!assigned) return tl::unexpected(assigned.error());
  // Only type 0 has 32 bits for the assigned number; the others allow up to 65535.
  if (*assigned < 65536 || type == EC_TYPE_AS) return value | *assigned;
  return tl::unexpected(kit::errors::Errorf("malformed route-distinguisher local admin value: {}", text));
}

std::string GetRouteDistinguisher(std::string_view bytes) {
  if (bytes.size() < 8) return "";
  switch (Be(bytes, 0, 2)) {
    case EC_TYPE_AS:
      return fmt::format("{}:{}", Be(bytes, 2, 2), Be(bytes, 4, 4));
    case EC_TYPE_IP:
      return fmt::format("{}.{}.{}.{}:{}", Be(bytes, 2, 1), Be(bytes, 3, 1), Be(bytes, 4, 1), Be(bytes, 5, 1),
                         Be(bytes, 6, 2));
    case EC_TYPE_AS_4_OCTET:
      return fmt::format("{}.{}:{}", Be(bytes, 2, 2), Be(bytes, 4, 2), Be(bytes, 6, 2));
    default:
      return "";
  }
}

}  // namespace zendor::legacymetadata::util
