#include "ticker/randomizer.h"

#include <random>

#include "ticker/delay.h"

namespace zendor::ticker {

std::int64_t DefaultRandomizer::Int63n(std::int64_t n) {
  if (!Delay.load()) return 1;
  // One engine per thread keeps draws free of locks.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(0, n - 1)(engine);
}

}  // namespace zendor::ticker
