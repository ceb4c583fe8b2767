#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "config/report.h"
#include "device/oid_to_reports.h"
#include "device/sources.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "logger/logger.h"
#include "snmp/object.h"

namespace zendor::device {

// What the tracker needs of report control: the periods of the running
// reporters of a report (none when there is no such report).
class ReportIntervals {
 public:
  virtual ~ReportIntervals() = default;
  virtual std::vector<std::chrono::nanoseconds> IntervalsForReport(
      const std::string& name) const = 0;
};

// Which running reports of one device depend on which OIDs. It keeps every
// OID a report needs polled, tightens the device's own source settings to
// what its reports ask for (shorter periods, join index filters, metadata
// refresh ratios, gNMI sample intervals) and stops a poller no report needs.
// Settings are never loosened when reports go, but a report started without
// a join's index filter clears it. Add and Del are called one at a time;
// GetReportsForOID from any task.
class Tracker : public OIDToReportsLookup {
 public:
  // sources must outlive the tracker.
  Tracker(Sources& sources, logger::Logger log);

  // Registers every OID dependency of report, making its objects polled, and
  // tightens the sources it reads. The first failure is returned; what was
  // registered before it stays registered.
  kit::errors::Result<snmp::Objects> Add(kit::runtime::Context ctx,
                                         const std::shared_ptr<const config::Report>& report,
                                         const ReportIntervals& intervals);
  // Unregisters the reports; an OID that no report needs any more stops
  // being polled.
  void Del(const std::vector<std::shared_ptr<const config::Report>>& reports);

  std::vector<std::shared_ptr<const config::Report>> GetReportsForOID(
      const std::string& oid) const override;

 private:
  void UpdateSourceFromReport(const config::Report& report, config::Source source, bool metric,
                              const std::string& oid);
  kit::errors::Error UpdateGnmiSourceFromReport(kit::runtime::Context ctx,
                                                const config::Report& report,
                                                config::Source source,
                                                const ReportIntervals& intervals);

  mutable std::shared_mutex mu_;  // guards counter_ and reports_
  std::map<std::string, int> counter_;
  std::map<std::string, std::vector<std::shared_ptr<const config::Report>>> reports_;
  Sources& sources_;
  logger::Logger logger_;
};

// Sets the join's index filter from the report's filtered metrics (clears it,
// a change too, without an entry for the index column) and, with a metadata
// interval and a "meta" join group, the metadata refresh ratio: metadata
// period over the source's period, at least 1, stored as the index refresh
// count and as the "meta" count of the refresh map that every copy of the
// source shares. Whether the source changed.
bool AdjustJoinTableFilterAndMetadata(const config::Report& report, config::Source& source);

}  // namespace zendor::device
