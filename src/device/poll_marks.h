#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

#include "config/report.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "snmp/object.h"

namespace zendor::device {

// Which data set of each object a report's previous run read its metrics
// from, so that the next run reads the polls made for it rather than the same
// ones again.
class PollMarks {
 public:
  PollMarks() = default;
  // Marks the objects of report's metric dependencies.
  PollMarks(const config::Report& report, const snmp::Objects& objects);

  // Waits until every marked object has published newer data than at the
  // previous call, at most limit or until ctx ends, then marks what the
  // objects hold now. The first call waits for nothing. Gives how many
  // objects have no newer data.
  kit::runtime::Task<std::size_t> AwaitNewer(kit::runtime::Context ctx,
                                             const kit::runtime::Clock& clock,
                                             std::chrono::nanoseconds limit);

 private:
  snmp::Objects objects_;
  std::map<snmp::OID, std::uint64_t> seen_;
};

}  // namespace zendor::device
