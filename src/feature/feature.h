#pragma once

#include <compare>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::feature {

// One capability a device can have.
class Feature {
 public:
  constexpr Feature() = default;

  std::string_view String() const { return name_; }

  // The text must be exactly "gnmi", "ping", "snmp" or "legacy_metadata";
  // otherwise "unsupported feature: <text>" and the feature is unchanged.
  kit::errors::Error UnmarshalText(std::string_view text);

  bool operator==(const Feature&) const = default;
  auto operator<=>(const Feature&) const = default;

 private:
  friend struct Names;
  constexpr explicit Feature(std::string_view name) : name_(name) {}

  // Always one of the static names below, or empty.
  std::string_view name_;
};

struct Names {
  static constexpr Feature Make(std::string_view name) { return Feature(name); }
};

// Polled over SNMP: its SNMP settings are enabled.
inline constexpr Feature SNMP = Names::Make("snmp");
// Not polled over SNMP; judged by ICMP echo.
inline constexpr Feature Ping = Names::Make("ping");
inline constexpr Feature GNMI = Names::Make("gnmi");
// Its interface metadata is collected.
inline constexpr Feature LegacyMetadata = Names::Make("legacy_metadata");

}  // namespace zendor::feature
