#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "report/tweak/tweak.h"

namespace zendor::report::tweak {

// Names enumerated integers. Word-size integers (INTEGER, Counter32, Gauge32
// values), taken as signed, become their name or the empty text when the
// table has none; every other kind passes unchanged.
class Enum : public Tweak {
 public:
  explicit Enum(std::map<std::int64_t, std::string> table) : table_(std::move(table)) {}

  std::optional<convert::Value> Apply(const convert::Value& value, std::string_view index,
                                      std::string_view description,
                                      std::chrono::system_clock::time_point time) override;

 private:
  std::map<std::int64_t, std::string> table_;
};

}  // namespace zendor::report::tweak
