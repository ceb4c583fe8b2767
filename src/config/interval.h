#pragma once

#include <chrono>

#include <nlohmann/json_fwd.hpp>

#include "config/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// How often something runs, and whether its first run waits a random start
// delay.
struct Interval {
  std::chrono::nanoseconds Period{0};
  bool Delay = false;

  bool Valid() const { return Period > std::chrono::nanoseconds(0); }
  bool operator==(const Interval&) const = default;
};

// A duration text (the delay on), or a mapping {period, delay} (the delay
// off unless given). Another node kind fails with "invalid interval node: <kind>"
// and the node's position; a bad duration text with the duration parser's
// error, unpositioned.
kit::errors::Result<Interval> DecodeInterval(const YamlNode& node);

// A JSON string holding a duration text; the delay is on.
kit::errors::Result<Interval> IntervalFromJson(const nlohmann::json& value);

// Written as the mapping form, which reads back unchanged.
YamlNodePtr EncodeInterval(const Interval& interval);

}  // namespace zendor::config
