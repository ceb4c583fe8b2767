/*
 * Turns the argument of a delta or rate call into a 64-bit counter reading with a time and feeds
 * it to the stored state. Delta::Call unpacks one positional argument; ReadArgument accepts a
 * plain int timed by the clock, a Field with its own value and time, or a struct with value and
 * collection_time; Counter narrows the number before Delta::Update or the Rate override computes
 * the result.
 */
#include "script/metrics.h"

#include <fmt/format.h>

#include "lib/starlark/modules/time_format.h"
#include "lib/starlark/objects.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/unpack.h"
#include "script/values.h"

namespace zendor::script {

namespace {

using starlark::Value;
using TimePoint = std::chrono::system_clock::time_point;

struct Reading {
  Value number;
  TimePoint time;
};

template <class T>
starlark::Result<T> FailMetric(std::string message) {
  return tl::unexpected(starlark::Error(std::move(message)));
}

// Turns the interpreter's thrown missing-attribute failure into an error result prefixed with the
// attribute name.
starlark::Result<Value> StructAttr(const Value& st, std::string_view name) {
  Value v = starlark::GetAttr(st, name);
  if (v.IsBound()) return v;
  try {
    starlark::FailNoAttr(st, name);
  } catch (const starlark::EvalFail& e) {
    return FailMetric<Value>(fmt::format("getting {} attribute: {}", name, e.message));
  }
}

starlark::Result<TimePoint> ParseCollectionTime(const std::string& text) {
  std::string error;
  // The layout is in the time module's reference-time notation; inputs such as
  // "2024-01-02T03:04:12.5+00:00" with fractional seconds and a numeric offset also parse.
  auto instant = starlark::modules::ParseLayout("2006-01-02T15:04:05Z07:00", text,
                                                starlark::modules::Zone::Utc(), &error);
  if (!instant) return FailMetric<TimePoint>(fmt::format("parsing collection time string; s={}: {}", text, error));
  // Seconds and nanoseconds since the epoch become a system_clock time point.
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(instant->sec) + std::chrono::nanoseconds(instant->nsec)));
}

starlark::Result<Reading> ReadArgument(const Value& arg, const kit::runtime::Clock& clock) {
  // A plain integer has no time of its own, so it is stamped with clock.Now() at the moment of the
  // call.
  if (arg.IsInt()) return Reading{arg, clock.Now()};
  if (const auto* field = dynamic_cast<const Field*>(
          arg.Is(starlark::Type::kCustom) ? arg.As<starlark::Custom>() : nullptr)) {
    if (!field->value.IsInt()) {
      return FailMetric<Reading>(fmt::format("field value is not an integer; type={}",
                                       starlark::TypeName(field->value)));
    }
    return Reading{field->value, field->time};
  }
  // Both attributes are fetched before either type is checked, so a struct missing collection_time
  // fails on that attribute even when value has the wrong type.
  if (arg.Is(starlark::Type::kStruct)) {
    auto value = StructAttr(arg, "value");
    if (!value) return tl::unexpected(value.error());
    auto collected = StructAttr(arg, "collection_time");
    if (!collected) return tl::unexpected(collected.error());
    if (!value->IsInt()) {
      return FailMetric<Reading>(fmt::format("value is not an integer; type={}", starlark::TypeName(*value)));
    }
    if (!collected->Is(starlark::Type::kString)) {
      return FailMetric<Reading>(fmt::format("collection_time is not a string; type={}",
                                       starlark::TypeName(*collected)));
    }
    auto time = ParseCollectionTime(starlark::StringOf(*collected));
    if (!time) return tl::unexpected(time.error());
    return Reading{*value, *time};
  }
  return FailMetric<Reading>(fmt::format("unexpected type {} for metric value", starlark::TypeName(arg)));
}

// Negative numbers and those beyond 64 bits count as 0.
std::uint64_t Counter(const Value& number) {
  // For example -4 and 2^64 both read as 0.
  return starlark::ToBig(number).ToUint64().value_or(0);
}

}  // namespace

// Always fails, so a Delta or Rate cannot serve as a dict key or set member.
starlark::Result<std::uint32_t> Delta::Hash() const { return FailMetric<std::uint32_t>("Delta is not hashable"); }

starlark::Result<Value> Delta::Call(starlark::Thread&, std::span<const Value> args,
                                    std::span<const starlark::Kwarg> kwargs) {
  Value arg;
  try {
    starlark::UnpackPositional(starlark::Args{args, kwargs}, 1, {&arg});
  } catch (const starlark::EvalFail& e) {
    // CallName gives "delta" or "rate", so unpacking errors name the kind that was called.
    return FailMetric<Value>(fmt::format("{}: {}", CallName(), e.message));
  }
  auto reading = ReadArgument(arg, clock_);
  if (!reading) return tl::unexpected(reading.error());
  return Update(Counter(reading->number), reading->time);
}

Value Delta::Update(std::uint64_t value, TimePoint) {
  if (!ready_) {
    value_ = value;
    ready_ = true;
    return Value::None();
  }
  // Unsigned subtraction wraps: stored 15 and new 12 give 2^64 - 3 = 18446744073709551613.
  std::uint64_t delta = value - value_;
  value_ = value;
  return Value::Uint(delta);
}

Value Rate::Update(std::uint64_t value, TimePoint time) {
  if (!ready_) {
    value_ = value;
    time_ = time;
    ready_ = true;
    return Value::None();
  }
  // An equal or earlier time returns before any state changes, so the next reading is measured
  // against the older stored pair.
  if (time <= time_) return Value::None();
  double elapsed = std::chrono::duration<double>(time - time_).count();
  std::uint64_t delta = value - value_;
  value_ = value;
  time_ = time;
  // Stored 100 at 03:04:00 and 600 at 03:04:10 give 500 / 10.0 = 50.0.
  return Value::Float(static_cast<double>(delta) / elapsed);
}

}  // namespace zendor::script
