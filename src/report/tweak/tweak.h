#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "convert/value.h"
#include "lib/kit/errors/error.h"
#include "logger/logger.h"

namespace zendor::report::tweak {

// A step applied to every value one field of one report instance reads.
// Stateful kinds keep state per row index; calls must not overlap.
class Tweak {
 public:
  virtual ~Tweak() = default;

  // The value to record, or none to leave the field out of this run's record.
  // index is the value's table row (empty outside tables), description names
  // its source (an OID or a device-fact key), time is when it was collected.
  virtual std::optional<convert::Value> Apply(const convert::Value& value, std::string_view index,
                                              std::string_view description,
                                              std::chrono::system_clock::time_point time) = 0;
};

// The tweak of a configured field: none for the empty kind; "enum" with the
// table, "rate", "delta" (logging through logger) or "convert" to the target.
// Fails with "unsupported tweak <kind>" or "unsupported convert target
// <target>".
kit::errors::Result<std::unique_ptr<Tweak>> New(std::string_view kind,
                                                std::map<std::int64_t, std::string> enum_table,
                                                std::string_view convert_target,
                                                logger::Logger logger);

}  // namespace zendor::report::tweak
