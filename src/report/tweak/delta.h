#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "report/tweak/tweak.h"

namespace zendor::report::tweak {

// One stored counter reading of a row.
struct BoxedSample {
  std::uint64_t Value = 0;  // the reading's bits
  std::chrono::system_clock::time_point Time;  // zero when the boxer drops it
  bool Signed = false;  // whether Value holds a signed integer's bits
};

// What a Delta keeps of a reading and what it makes of two.
class Boxer {
 public:
  virtual ~Boxer() = default;
  virtual BoxedSample Box(std::uint64_t value,
                          std::chrono::system_clock::time_point time) const = 0;
  // current is not below previous; both of the same kind.
  virtual std::optional<convert::Value> Calculate(const BoxedSample& current,
                                                  const BoxedSample& previous) const = 0;
};

// "delta": the difference as an unsigned 64-bit integer.
std::unique_ptr<Boxer> NewUint64Boxer();
// "rate": the difference per second of collection time as a float; none when
// both readings share their collection time.
std::unique_ptr<Boxer> NewSampleBoxer();

// Turns counters into the change since the row's previous reading. Unsigned
// 64-bit and word-size integers count as they are, signed ones (INTEGER) as
// signed numbers; any other kind counts as 0. A row's first reading gives
// none; a reading below the previous one gives none, is counted and logged,
// and becomes the new base.
class Delta : public Tweak {
 public:
  Delta(std::unique_ptr<Boxer> boxer, logger::Logger logger)
      : boxer_(std::move(boxer)), logger_(std::move(logger)) {}

  std::optional<convert::Value> Apply(const convert::Value& value, std::string_view index,
                                      std::string_view description,
                                      std::chrono::system_clock::time_point time) override;

 private:
  std::unique_ptr<Boxer> boxer_;
  std::map<std::string, BoxedSample, std::less<>> current_;
  logger::Logger logger_;
};

}  // namespace zendor::report::tweak
