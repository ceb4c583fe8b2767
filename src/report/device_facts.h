#pragma once

#include <string>

#include "report/source.h"

namespace zendor::report {

// A fact of the device's configuration: "device.id", "device.host" or
// "device.name". Any other key reads as the empty text.
class ConfigSource final : public Source {
 public:
  ConfigSource(std::string group, std::string value);

  std::string_view Description() const override { return key_; }
  std::optional<Reading> Get(const State& state, const Row& row) const override;

  const std::string Group;
  const std::string Value;

 private:
  const std::string key_;
};

// A fact of the device's reachability: "ping.loss", "ping.sent",
// "ping.rtt.min", "ping.rtt.max", "ping.rtt.avg", "ping.rtt.stdev" (whole
// microseconds), "device.online" (none while the flag is not valid) and
// "device.online.valid". Any other key reads as the empty text.
class StatusSource final : public Source {
 public:
  StatusSource(std::string group, std::string value);

  std::string_view Description() const override { return key_; }
  std::optional<Reading> Get(const State& state, const Row& row) const override;

  const std::string Group;
  const std::string Value;

 private:
  const std::string key_;
};

}  // namespace zendor::report
