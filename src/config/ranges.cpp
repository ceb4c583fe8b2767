/*
 * Checks a count or a duration against its Range and formats the refusal. Each overload passes its
 * own formatter, so durations print as duration texts.
 */
#include "config/ranges.h"

#include "lib/kit/errors/error.h"
#include "lib/kit/gotext/duration.h"

namespace zendor::config {

namespace {

template <class T, class Text>
kit::errors::Error Check(std::string_view key, T value, const Range<T>& range, Text text) {
  // The bounds are inclusive, and zero passes first when ZeroUnset is set. Against {1, 64, true},
  // 0 and 64 pass while -5 and 65 fail.
  if ((range.ZeroUnset && value == T{}) || (range.Min <= value && value <= range.Max)) return {};
  return kit::errors::Errorf("{}: {} is out of range [{}, {}]", key, text(value), text(range.Min),
                             text(range.Max));
}

}  // namespace

kit::errors::Error CheckRange(std::string_view key, int64_t value, const CountRange& range) {
  return Check(key, value, range, [](int64_t n) { return std::to_string(n); });
}

kit::errors::Error CheckRange(std::string_view key, std::chrono::nanoseconds value,
                              const DurationRange& range) {
  return Check(key, value, range, kit::gotext::FormatDuration);
}

}  // namespace zendor::config
