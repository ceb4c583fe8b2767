#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cmd/args.h"
#include "lib/kit/runtime/context.h"

namespace zendor::config {
struct Config;
}
namespace zendor::zendor {
class Zendor;
}

namespace zendor::cmd {

// The count of a --run-n-times text; a text that is no positive whole number
// is fatal. Start-up calls it first, so that a typing error costs no start-up.
std::int64_t RunNTimesCount(const std::string& text);

// What the runs of a --run-n-times run gave.
struct RanNTimes {
  // Whether every report could start.
  bool started = true;
  // The records made and never handed to the exporters.
  std::size_t lost = 0;
};

// Waits until every configured device of this partition is added (or has
// failed to build) and has its reports, then runs every report of every
// device --run-n-times times, or until ctx ends: no run starts after that.
// A value that is no positive number is fatal.
// Each device that gave no record in all those runs is then named at warn
// level with why, and each device with a report that could not start at
// error level: then started is false.
RanNTimes RunNTimes(kit::runtime::Context ctx, const Args& args, zendor::Zendor& z,
                    const config::Config& cfg);

// The exit status of a --run-n-times run, from what it gave, what the
// exporters gave up on and whether the stop ended within its deadline: 0
// once every report started, the stop ended in time and no record was lost,
// else 1 after an error entry that says why. A record counts once per
// destination that did not acknowledge it, and once when none took it.
int RanNTimesStatus(const RanNTimes& ran, std::size_t undelivered, bool in_time);

}  // namespace zendor::cmd
