#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/report.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "logger/logger.h"
#include "record/record.h"
#include "report/combine.h"
#include "report/field.h"
#include "report/select_marks.h"
#include "report/state.h"
#include "script/engine.h"
#include "script/script.h"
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

  // What one run read of its sources before any script: a record per
  // combined row, at the time of the read, and the row it came from.
  struct Snapshot {
    std::vector<record::Record> Records;
    std::vector<Row> Rows;
  };

  // The records of one run at time t: one per combined row, fields in order,
  // those without a value left out, each passed through a process script.
  // An execute script builds all records itself instead. Records without
  // fields, and dropped ones, are returned too. A process script's failure
  // fails the run: "script execution failed: <cause>". ctx cancels a script.
  // An execute script's records are held back (none returned) when it read
  // gNMI values and none was published since the previous run, unless the
  // run was triggered. Read then Finish, at once.
  kit::errors::Result<std::vector<record::Record>> Execute(
      const kit::runtime::Context& ctx, const State& state,
      std::chrono::system_clock::time_point t);

  // A run in two parts, so that the sources are read in one go before a
  // script, which may wait for a thread and run long, starts. Read takes the
  // fields' values as the sources hold them now, each from one published
  // data set, into the records of time t; an execute script reads the device
  // itself, so its Snapshot is empty. Finish runs the script: `process` over
  // the records read, or `execute` with records of time start.
  Snapshot Read(const State& state, std::chrono::system_clock::time_point t);
  kit::errors::Result<std::vector<record::Record>> Finish(
      const kit::runtime::Context& ctx, const State& state, Snapshot snapshot,
      std::chrono::system_clock::time_point start);

  // False when a field reads the device's reachability status.
  bool IsSuspendable() const;
  // Whether runs call a script, whose work may be long.
  bool HasScript() const { return script_.has_value(); }

 private:
  kit::errors::Result<std::vector<record::Record>> Scripted(
      const kit::runtime::Context& ctx, const State& state, std::chrono::system_clock::time_point t);
  // Warns of the fields the script's last call exported an integer of as
  // text, each once.
  void WarnOfTextIntegers();

  logger::Logger logger_;
  std::optional<script::Script> script_;
  bool execute_ = false;
  bool process_ = false;
  SelectMarks selects_;  // what an execute script's previous run read
  // The sources the device was found to lack, each warned about once.
  std::set<std::string, std::less<>> warned_missing_;
  // The fields warned of for a script integer exported as text.
  std::set<std::string, std::less<>> warned_text_integers_;

  friend kit::errors::Result<std::unique_ptr<Report>> New(const config::Report&, script::Engine&,
                                                          const snmp::Objects&, logger::Logger,
                                                          const ticker::IntervalFactory&);
};

// Builds the report, its fields and its script; starts nothing. A script
// with a global "execute" runs in execute mode, else one with "process" in
// process mode. Fails with "invalid field <label>: <cause>", "report <name>:
// invalid interval", "report <name>: invalid script: <cause>" or "report
// <name>: missing exports".
kit::errors::Result<std::unique_ptr<Report>> New(const config::Report& report,
                                                 script::Engine& engine,
                                                 const snmp::Objects& objects,
                                                 logger::Logger logger,
                                                 const ticker::IntervalFactory& intervals);

}  // namespace zendor::report
