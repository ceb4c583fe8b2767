#pragma once

#include <atomic>
#include <chrono>

namespace zendor::ticker {

// Whether schedules get a random initial delay. Process-wide; start-up clears
// it (debugging, no-delay and run-n-times modes) before any interval is made.
extern std::atomic<bool> Delay;

// How far a first run is kept from a multiple of its period, for periods of at
// least three times this.
inline constexpr std::chrono::seconds BoundaryClearance{15};

}  // namespace zendor::ticker
