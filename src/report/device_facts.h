#pragma once

#include <string>

#include "report/source.h"

namespace zendor::report {

// A fact of the device named "group.value". A key that its kind does not
// know reads as the empty text.
class FactSource : public Source {
 public:
  std::string_view Description() const override { return key_; }

  const std::string Group;
  const std::string Value;

 protected:
  FactSource(std::string group, std::string value)
      : Group(std::move(group)), Value(std::move(value)), key_(Group + "." + Value) {}

  const std::string key_;
};

// A fact of the device's configuration: "device.id", "device.host" or
// "device.name".
class ConfigSource final : public FactSource {
 public:
  ConfigSource(std::string group, std::string value)
      : FactSource(std::move(group), std::move(value)) {}
  std::optional<Reading> Get(const State& state, const Row& row) const override;
};

// A fact of the device's reachability: "ping.loss", "ping.sent",
// "ping.rtt.min", "ping.rtt.max", "ping.rtt.avg", "ping.rtt.stdev" (whole
// microseconds), "device.online" (none while the flag is not valid) and
// "device.online.valid".
class StatusSource final : public FactSource {
 public:
  StatusSource(std::string group, std::string value)
      : FactSource(std::move(group), std::move(value)) {}
  std::optional<Reading> Get(const State& state, const Row& row) const override;
};

}  // namespace zendor::report
