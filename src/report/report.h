#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/report.h"
#include "lib/kit/errors/error.h"
#include "logger/logger.h"
#include "record/record.h"
#include "report/combine.h"
#include "report/field.h"
#include "report/state.h"
#include "snmp/object.h"
#include "ticker/interval.h"

namespace zendor::report {

// One configured report of one device, turning its polled values into
// records. Runs must not overlap: the fields' tweaks keep state from run to
// run without a lock.
class Report {
 public:
  std::string Name;
  std::string Origin;  // the document the report came from
  std::vector<Field> Fields;
  report::Combine Combine{{}};
  ticker::Interval Interval;

  // The records of one run at time t: one per combined row, fields in order,
  // those without a value left out. Records without fields are returned too.
  kit::errors::Result<std::vector<record::Record>> Execute(
      const State& state, std::chrono::system_clock::time_point t);

  // False when a field reads the device's reachability status.
  bool IsSuspendable() const;

 private:
  logger::Logger logger_;
  friend kit::errors::Result<std::unique_ptr<Report>> New(const config::Report&,
                                                          const snmp::Objects&, logger::Logger,
                                                          const ticker::IntervalFactory&);
};

// Builds the report and its fields; starts nothing. Fails with "invalid field
// <label>: <cause>" or "report <name>: invalid interval".
kit::errors::Result<std::unique_ptr<Report>> New(const config::Report& report,
                                                 const snmp::Objects& objects,
                                                 logger::Logger logger,
                                                 const ticker::IntervalFactory& intervals);

}  // namespace zendor::report
