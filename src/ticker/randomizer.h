#pragma once

#include <cstdint>

namespace zendor::ticker {

// The random source of initial delays. Implementations are safe for
// concurrent use.
class Randomizer {
 public:
  virtual ~Randomizer() = default;

  // A number in [0, n); n > 0.
  virtual std::int64_t Int63n(std::int64_t n) = 0;
};

// Uniform draws from the process's shared random source while Delay is set;
// 1 while it is not.
class DefaultRandomizer : public Randomizer {
 public:
  std::int64_t Int63n(std::int64_t n) override;
};

}  // namespace zendor::ticker
