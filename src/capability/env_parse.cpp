/*
 * Turns environment text into booleans, integers, durations and fractions. The variable is read
 * again on every call, and a bad value falls back instead of failing. Booleans and durations are
 * parsed by the gotext kit.
 */
#include "capability/env_parse.h"

#include <charconv>
#include <string>

#include "lib/kit/env/env.h"
#include "lib/kit/gotext/bool.h"
#include "lib/kit/gotext/duration.h"

namespace zendor::capability {

bool GetBoolDefaultOn(std::string_view name) {
  const std::string text = kit::env::Get(name).value_or("");
  // Only unset or empty means on here. A set but unparsable text such as "yes" turns it off.
  if (text.empty()) return true;
  return kit::gotext::ParseBool(text).value_or(false);
}

bool GetBoolDefaultOff(std::string_view name) {
  return kit::gotext::ParseBool(kit::env::Get(name).value_or("")).value_or(false);
}

bool GetBoolFromEnv(std::string_view name, bool def) {
  return kit::gotext::ParseBool(kit::env::Get(name).value_or("")).value_or(def);
}

std::int64_t GetIntFromEnv(std::string_view name, std::int64_t def) {
  std::string text = kit::env::Get(name).value_or("");
  // from_chars takes no leading '+'.
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Rejects "+-4". After the '+' is stripped, from_chars would otherwise accept the '-' and return
  // -4.
  if (digits.starts_with('-') && text.starts_with('+')) return def;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow such as "99999999999999999999" gives result_out_of_range, and trailing text such as
  // "4x" leaves end short. Both return def.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return def;
  return value;
}

std::chrono::nanoseconds GetDurationFromEnv(std::string_view name, std::chrono::nanoseconds def) {
  auto text = kit::env::Get(name);
  if (!text) return def;
  auto parsed = kit::gotext::ParseDuration(*text);
  return parsed ? *parsed : def;
}

double GetFractionFromEnv(std::string_view name) {
  const std::string text = kit::env::Get(name).value_or("");
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace zendor::capability
