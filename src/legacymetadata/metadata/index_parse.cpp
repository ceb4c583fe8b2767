/*
 * Parses the index parts of walked SNMP variable names into interface indices, raw address and
 * mask bytes, text and route targets. Each function works on dotted text alone, built on SplitAll;
 * failures come back as an empty optional or as an Errorf result whose text the tests compare
 * verbatim.
 */
#include "legacymetadata/metadata/index_parse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "legacymetadata/api/ip.h"
#include "legacymetadata/util/octets.h"
#include "legacymetadata/util/route_dist.h"

namespace zendor::legacymetadata::metadata {

// Consecutive separators give empty pieces: "a..b" yields "a", "", "b", and empty text yields one
// empty piece.
std::vector<std::string_view> SplitAll(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + sep.size());
  }
}

std::string JoinParts(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '.';
    out += parts[i];
  }
  return out;
}

kit::errors::Result<std::string> ParseOIDIndexFromResultName(std::string_view resultName,
                                                             std::string_view oidVal) {
  std::string index = util::IndexBelow(resultName, oidVal);
  if (index.empty()) {
    return tl::unexpected(
        kit::errors::Errorf("invalid OID Index from result {} for oidVal {}", resultName, oidVal));
  }
  return index;
}

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> ParseV4(std::string_view text) {
  auto ip = api::ParseIP(text);
  // Only a four-byte result counts, so an IPv6 text is rejected.
  if (ip && ip->size() == 4) return ip;
  return std::nullopt;
}

std::optional<std::uint64_t> Decimal(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> ParseIPFromOIDIndex(std::string_view oidName, std::string_view oidIndex) {
  if (oidName == "ipAdEntIfIndex" || oidName == "ipAdEntNetMask") {
    if (auto ip = api::ParseIP(oidIndex)) return ip;
    auto parts = SplitAll(oidIndex, ".");
    if (parts.size() > 4) return ParseV4(JoinParts(parts, 0, 4));
    return std::nullopt;
  }
  if (oidName == "ipAddressIfIndex" || oidName == "ipAddressPrefix") {
    // These indices start with address type and byte count, "1.4." or "2.16."; any other start
    // gives none.
    if (StartsWith(oidIndex, "1.4.")) return ParseV4(oidIndex.substr(4));
    if (StartsWith(oidIndex, "2.16.")) return ParseIPv6FromOIDIndex(oidIndex.substr(5));
  }
  return std::nullopt;
}

std::optional<std::string> ParseIPv6FromOIDIndex(std::string_view oidIndex) {
  auto parts = SplitAll(oidIndex, ".");
  if (parts.size() != 16) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Each pair of bytes forms one group of two-digit hex bytes: 32.1 becomes "2001", 13.184
    // becomes "0db8".
    if (i > 0 && i % 2 == 0) text += ':';
    auto n = Decimal(parts[i]);
    text += n ? fmt::format("{:02x}", *n) : std::string(parts[i]);
  }
  auto ip = api::ParseIP(text);
  if (ip && ip->size() == 16) return ip;
  return std::nullopt;
}

kit::errors::Result<IfIndexAndMask> ParseIfIndexAndNetmaskFromOIDIndex(std::string_view oidName,
                                                                       std::string_view resultValue) {
  if (oidName != "ipAddressPrefix") return tl::unexpected(kit::errors::Errorf("invalid oidName {}", oidName));
  // The column text must occur exactly once with something after it; the "." that follows it is
  // dropped.
  auto pieces = SplitAll(resultValue, "3.6.1.2.1.4.32.1.5");
  if (pieces.size() != 2 || pieces[1].empty()) {
    return tl::unexpected(kit::errors::Errorf("invalid result {} for oidName {}", resultValue, oidName));
  }
  // The parts are ifIndex, address type, address length, address bytes and prefix length:
  // "7.1.4.10.0.0.0.24" gives ifIndex 7 and length 24.
  auto parts = SplitAll(pieces[1].substr(1), ".");
  IfIndexAndMask out{std::string(parts[0]), std::nullopt};
  auto length = Decimal(parts.back());
  if (!length) {
    return tl::unexpected(kit::errors::Errorf("invalid prefix length string value from {}, value {}",
                                              oidName, resultValue));
  }
  if (parts.size() < 2) return out;
  // Capping at 129 keeps the int cast in range while still failing both mask checks; the length is
  // set even when no mask is.
  out.prefixLength = static_cast<int>(std::min<std::uint64_t>(*length, 129));
  // Any other type, or a length past the family's bits, leaves the mask unset.
  if (parts[1] == "1" && *length <= 32) out.mask = api::CIDRMask(static_cast<int>(*length), 4);
  if (parts[1] == "2" && *length <= 128) out.mask = api::CIDRMask(static_cast<int>(*length), 16);
  return out;
}

kit::errors::Result<std::string> ExpandASDotNotationRouteTarget(std::string_view routeTarget) {
  if (SplitAll(routeTarget, ".").size() != 2) return std::string(routeTarget);
  auto pieces = SplitAll(routeTarget, ":");
  auto asn = util::ParseASN(pieces[0]);
  if (!asn) {
    return tl::unexpected(kit::errors::Errorf("failed to parse extended community ASN from {}: {}",
                                              routeTarget, asn.error()));
  }
  // Without exactly one ":" only the number is returned, so "1.10:20:30" gives "65546".
  if (pieces.size() == 2) return fmt::format("{}:{}", *asn, pieces[1]);
  return std::to_string(*asn);
}

kit::errors::Result<std::string> ParseStringIndexEncoding(std::string_view index) {
  if (index.empty()) return tl::unexpected(kit::errors::New("empty string index"));
  std::string out;
  for (auto part : SplitAll(index, ".")) {
    auto n = Decimal(part);
    if (!n) return tl::unexpected(kit::errors::Errorf("strconv.Atoi: parsing \"{}\": invalid syntax", part));
    // Values wrap at 256: "370" gives byte 114, 'r'.
    out += static_cast<char>(*n % 256);
  }
  return out;
}

api::VrfRouteTarget ConvertRouteTarget(std::string_view index, std::string_view type,
                                       std::string_view routeTarget) {
  api::VrfRouteTarget rt;
  long long n = 0;
  std::string_view digits = index;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Only a fully consumed number sets Index; "x" or "3x" leave it at its default.
  if (!digits.empty() && end == digits.data() + digits.size()) {
    // from_chars leaves n unchanged when out of range, so a value of the right sign past 32 bits
    // is set for the clamp to saturate.
    if (ec == std::errc::result_out_of_range) n = digits.front() == '-' ? -1LL << 62 : 1LL << 62;
    if (ec == std::errc() || ec == std::errc::result_out_of_range) {
      n = std::clamp<long long>(n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
      rt.Index = static_cast<std::int32_t>(n);
    }
  }
  rt.Type = type == "1" ? "import" : type == "2" ? "export" : type == "3" ? "both" : std::string(type);
  rt.RouteTarget = std::string(routeTarget);
  return rt;
}

}  // namespace zendor::legacymetadata::metadata
