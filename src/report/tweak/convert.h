#pragma once

#include <functional>
#include <map>
#include <string_view>

#include "report/tweak/tweak.h"

namespace zendor::report::tweak {

// Changes a value into another kind; a value that does not convert passes
// unchanged.
using Converter = std::function<convert::Value(const convert::Value&)>;

// The converters by convert target name ("ipaddress", "hardwareaddress",
// "bytes", "string", "dateandtime", "dateandtimeepoch").
const std::map<std::string_view, Converter>& Converters();

// Applies its converter; index, description and time are not used.
class Convert : public Tweak {
 public:
  explicit Convert(Converter converter) : converter_(std::move(converter)) {}

  std::optional<convert::Value> Apply(const convert::Value& value, std::string_view index,
                                      std::string_view description,
                                      std::chrono::system_clock::time_point time) override;

 private:
  Converter converter_;
};

}  // namespace zendor::report::tweak
