// Counters that scripts keep from one run of their report to the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "lib/kit/runtime/clock.h"
#include "lib/starlark/value.h"

namespace zendor::script {

// The first value is stored and gives None; each later one gives the
// difference to the stored value modulo 2^64, then is stored.
class Delta : public starlark::Custom {
 public:
  explicit Delta(const kit::runtime::Clock& clock) : clock_(clock) {}

  std::string TypeName() const override { return "Delta"; }
  std::string Repr() const override { return "Delta"; }
  bool Truth() const override { return false; }
  starlark::Result<std::uint32_t> Hash() const override;
  bool Callable() const override { return true; }
  starlark::Result<starlark::Value> Call(starlark::Thread& thread,
                                         std::span<const starlark::Value> args,
                                         std::span<const starlark::Kwarg> kwargs) override;

  virtual starlark::Value Update(std::uint64_t value, std::chrono::system_clock::time_point time);

 protected:
  virtual const char* CallName() const { return "delta"; }
  std::uint64_t value_ = 0;
  bool ready_ = false;

 private:
  const kit::runtime::Clock& clock_;
};

// Like Delta, divided by the seconds since the stored value's time. A time
// not after the stored one gives None and keeps the state.
class Rate final : public Delta {
 public:
  using Delta::Delta;
  starlark::Value Update(std::uint64_t value, std::chrono::system_clock::time_point time) override;

 private:
  const char* CallName() const override { return "rate"; }
  std::chrono::system_clock::time_point time_;
};

// One script's counters by name; each value is a Delta or a Rate.
struct Metrics {
  explicit Metrics(const kit::runtime::Clock& clock) : clock(clock) {}
  const kit::runtime::Clock& clock;
  std::map<std::string, starlark::Value, std::less<>> metrics;
};

}  // namespace zendor::script
