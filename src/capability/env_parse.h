#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

// Typed reads of the host agent's variables. None of them fails: an unset or
// unparsable value gives the style's answer or the default. The environment
// is read at each call, so a change at run time is seen by the next one.
namespace zendor::capability {

// Default-on: unset or empty is true, a true text true, anything else false.
bool GetBoolDefaultOn(std::string_view name);
// Default-off: only a true text is true.
bool GetBoolDefaultOff(std::string_view name);
// Explicit default: a true or false text decides, anything else is def.
bool GetBoolFromEnv(std::string_view name, bool def);

// A decimal integer with an optional sign; def when unset or unparsable.
std::int64_t GetIntFromEnv(std::string_view name, std::int64_t def);

// A duration text such as "300ms" or "1m30s" ("0" alone is zero); def when
// unset or unparsable.
std::chrono::nanoseconds GetDurationFromEnv(std::string_view name, std::chrono::nanoseconds def);

// A decimal fraction; 0 when unset or unparsable.
double GetFractionFromEnv(std::string_view name);

}  // namespace zendor::capability
