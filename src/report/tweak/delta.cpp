/*
 * Turns successive counter readings, kept per row index, into differences or rates. Delta::Apply
 * reads a value as 64 unsigned bits and notes whether it was signed. The Boxer attaches what its
 * result needs. Apply keeps the newest sample for each index and asks the Boxer for a result from
 * the current and previous samples. The first sample of an index yields none. A sample below its
 * predecessor also yields none and is counted and logged instead.
 */
#include "report/tweak/delta.h"

#include "metrics/global_metrics.h"

namespace zendor::report::tweak {
namespace {

class Uint64Boxer : public Boxer {
 public:
  BoxedSample Box(std::uint64_t value, std::chrono::system_clock::time_point) const override {
    // The time is dropped; the result is the plain difference.
    return {value, {}};
  }
  std::optional<convert::Value> Calculate(const BoxedSample& current,
                                          const BoxedSample& previous) const override {
    return convert::Value(current.Value - previous.Value);
  }
};

class SampleBoxer : public Boxer {
 public:
  BoxedSample Box(std::uint64_t value, std::chrono::system_clock::time_point time) const override {
    return {value, time};
  }
  std::optional<convert::Value> Calculate(const BoxedSample& current,
                                          const BoxedSample& previous) const override {
    // Two samples at the same instant have no elapsed time to divide by.
    if (current.Time == previous.Time) return std::nullopt;
    const std::chrono::duration<double> elapsed = current.Time - previous.Time;
    // A rate per second: 1000 more over 10 s gives 100.0.
    return convert::Value(static_cast<double>(current.Value - previous.Value) / elapsed.count());
  }
};

struct Reading {
  std::uint64_t Bits = 0;
  bool Signed = false;
};

Reading CounterReading(const convert::Value& value) {
  if (const auto* v = std::get_if<std::uint64_t>(&value)) return {*v};
  if (const auto* v = std::get_if<convert::Signed64>(&value)) {
    // Signed kinds keep their two's-complement bits, so the unsigned difference wraps to the exact
    // signed result.
    return {static_cast<std::uint64_t>(v->Value), true};
  }
  if (const auto* v = std::get_if<std::int64_t>(&value)) return {static_cast<std::uint64_t>(*v), true};
  if (const auto* v = std::get_if<snmp::UnsignedWord>(&value)) return {v->Value};
  // Any other kind reads as an unsigned 0.
  return {};
}

// Whether current is below previous, both read as current's kind.
bool Fell(const BoxedSample& current, const BoxedSample& previous) {
  if (current.Signed) {
    // Compared as signed, -1 is below 1 even though its bits are larger.
    return static_cast<std::int64_t>(current.Value) < static_cast<std::int64_t>(previous.Value);
  }
  return current.Value < previous.Value;
}

}  // namespace

std::unique_ptr<Boxer> NewUint64Boxer() { return std::make_unique<Uint64Boxer>(); }
std::unique_ptr<Boxer> NewSampleBoxer() { return std::make_unique<SampleBoxer>(); }

std::optional<convert::Value> Delta::Apply(const convert::Value& value, std::string_view index,
                                           std::string_view description,
                                           std::chrono::system_clock::time_point time) {
  const Reading reading = CounterReading(value);
  BoxedSample sample = boxer_->Box(reading.Bits, time);
  // Box does not see the kind, and Fell needs it.
  sample.Signed = reading.Signed;
  auto slot = current_.find(index);
  if (slot == current_.end()) {
    // The first reading of an index only sets the baseline.
    current_.emplace(std::string(index), sample);
    return std::nullopt;
  }
  // The new sample replaces the stored one even when it fell, so the next reading is compared with
  // it.
  const BoxedSample previous = std::exchange(slot->second, sample);
  // Either difference is exact in 64 bits, whichever kind both read as.
  if (!Fell(sample, previous)) return boxer_->Calculate(sample, previous);
  metrics::GlobalMetric.CounterDecreaseCount.Inc();
  // By how much it fell; the wrapped difference would read as an increase.
  const std::uint64_t decrease = previous.Value - sample.Value;
  // The readings are logged as the numbers they are, signed or not.
  auto warn = [&](auto previous_value, auto current_value) {
    logger_.Warn("counter decrease", "index", index, "oid", description, "previous_value",
                 previous_value, "current_value", current_value, "decrease", decrease);
  };
  if (sample.Signed) {
    warn(static_cast<std::int64_t>(previous.Value), static_cast<std::int64_t>(sample.Value));
  } else {
    warn(previous.Value, sample.Value);
  }
  return std::nullopt;
}

}  // namespace zendor::report::tweak
