#include "report/tweak/delta.h"

#include "metrics/global_metrics.h"

namespace zendor::report::tweak {
namespace {

class Uint64Boxer : public Boxer {
 public:
  BoxedSample Box(std::uint64_t value, std::chrono::system_clock::time_point) const override {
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
    if (current.Time == previous.Time) return std::nullopt;
    const std::chrono::duration<double> elapsed = current.Time - previous.Time;
    return convert::Value(static_cast<double>(current.Value - previous.Value) / elapsed.count());
  }
};

std::uint64_t CounterBits(const convert::Value& value) {
  if (const auto* v = std::get_if<std::uint64_t>(&value)) return *v;
  if (const auto* v = std::get_if<convert::Signed64>(&value)) return v->Value;
  if (const auto* v = std::get_if<std::int64_t>(&value)) return *v;
  if (const auto* v = std::get_if<snmp::UnsignedWord>(&value)) return v->Value;
  return 0;
}

}  // namespace

std::unique_ptr<Boxer> NewUint64Boxer() { return std::make_unique<Uint64Boxer>(); }
std::unique_ptr<Boxer> NewSampleBoxer() { return std::make_unique<SampleBoxer>(); }

std::optional<convert::Value> Delta::Apply(const convert::Value& value, std::string_view index,
                                           std::string_view description,
                                           std::chrono::system_clock::time_point time) {
  const std::uint64_t reading = CounterBits(value);
  BoxedSample sample = boxer_->Box(reading, time);
  auto slot = current_.find(index);
  if (slot == current_.end()) {
    current_.emplace(std::string(index), sample);
    return std::nullopt;
  }
  const BoxedSample previous = std::exchange(slot->second, sample);
  if (reading >= previous.Value) return boxer_->Calculate(sample, previous);
  metrics::GlobalMetric.CounterDecreaseCount.Inc();
  // By how much it fell, exact for any two 64-bit readings; the wrapped
  // difference would read as an increase.
  logger_.Warn("counter decrease", "index", index, "oid", description, "previous_value",
               previous.Value, "current_value", reading, "decrease", previous.Value - reading);
  return std::nullopt;
}

}  // namespace zendor::report::tweak
