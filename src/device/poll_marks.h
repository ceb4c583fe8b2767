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

// The objects a report reads its metrics from and which data set of each the
// previous run read, so that each run reads the polls of its own tick: newer
// than the previous run read and begun no more than a tenth of the report's
// period before the run.
class PollMarks {
 public:
  PollMarks() = default;
  // Marks the objects of report's metric dependencies.
  PollMarks(const config::Report& report, const snmp::Objects& objects);

  // Waits until every marked object has published the poll of this run, at
  // most half of period or until ctx ends. An object whose polls are not due
  // with the run (a start delay of its own, an outage that shifted them) is
  // asked to poll now and keep that phase. The first call waits for nothing.
  // Gives how many objects have no poll of this run.
  kit::runtime::Task<std::size_t> AwaitRunPolls(kit::runtime::Context ctx,
                                                const kit::runtime::Clock& clock,
                                                std::chrono::nanoseconds period);

 private:
  snmp::Objects objects_;
  std::map<snmp::OID, std::uint64_t> seen_;
  bool first_ = true;
};

}  // namespace zendor::device
