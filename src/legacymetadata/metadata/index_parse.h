#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legacymetadata/api/interface_data.h"
#include "lib/kit/errors/error.h"

namespace zendor::legacymetadata::metadata {

// Splits at every sep, as many pieces as there are separators plus one.
std::vector<std::string_view> SplitAll(std::string_view text, std::string_view sep);
std::string JoinParts(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to);

// The instance index of a walked variable below oidVal; a leading dot on
// either is ignored. Error "invalid OID Index from result <name> for oidVal <oid>".
kit::errors::Result<std::string> ParseOIDIndexFromResultName(std::string_view resultName,
                                                             std::string_view oidVal);

// The address that the row index of an address column names, as raw bytes.
std::optional<std::string> ParseIPFromOIDIndex(std::string_view oidName, std::string_view oidIndex);

// Sixteen decimal byte values as an IPv6 address, or none.
std::optional<std::string> ParseIPv6FromOIDIndex(std::string_view oidIndex);

struct IfIndexAndMask {
  std::string ifIndex;
  std::optional<std::string> mask;  // raw bytes, 4 or 16
  int prefixLength = 0;             // set with mask
};
// Reads ifIndex and mask from an ipAddressPrefix value, a pointer into the
// prefix table.
kit::errors::Result<IfIndexAndMask> ParseIfIndexAndNetmaskFromOIDIndex(std::string_view oidName,
                                                                       std::string_view resultValue);

// "1.10:20" -> "65546:20"; texts without one "." come back unchanged.
kit::errors::Result<std::string> ExpandASDotNotationRouteTarget(std::string_view routeTarget);

// Dot-separated decimal byte values (each taken modulo 256) as text.
kit::errors::Result<std::string> ParseStringIndexEncoding(std::string_view index);

// A route target as uploaded: the index as a clamped 32-bit number (0 when
// not a number), types 1, 2, 3 as import, export, both.
api::VrfRouteTarget ConvertRouteTarget(std::string_view index, std::string_view type,
                                       std::string_view routeTarget);

}  // namespace zendor::legacymetadata::metadata
