/*
 * Keeps, for a device's running reports, a count and a name-ordered report list per dependency
 * OID, and pushes tighter settings into the shared Sources. Add walks a report's OID dependencies,
 * adjusting any matching SNMP source, fetching its object and counting it, then checks and retunes
 * the report's gNMI sources. Release takes back one count and stops the poller only when the count
 * reaches zero. mu_ guards only the counts and lists; calls into sources_ and the logger run
 * outside it.
 */
#include "device/tracker.h"

#include <algorithm>
#include <mutex>

#include "lib/kit/gotext/duration.h"

namespace zendor::device {

namespace errors = kit::errors;

Tracker::Tracker(Sources& sources, logger::Logger log)
    : sources_(sources), logger_(std::move(log)) {}

errors::Result<snmp::Objects> Tracker::Add(kit::runtime::Context ctx,
                                           const std::shared_ptr<const config::Report>& report,
                                           const ReportIntervals& intervals) {
  // A period of zero would tighten the shared sources to it and their pollers
  // cannot tick at zero.
  if (!report->Interval.Valid()) {
    return tl::unexpected(errors::Errorf("report {}: invalid interval", report->Name));
  }
  snmp::Objects objects;
  std::vector<std::string> registered;
  // A report that cannot start must not keep what it registered polled.
  auto fail = [&](errors::Error err) -> errors::Result<snmp::Objects> {
    for (const std::string& oid : registered) Release(report, oid);
    return tl::unexpected(std::move(err));
  };
  for (const config::Dependency& dependency : report->Dependencies()) {
    if (dependency.OID.empty()) continue;
    // Only an OID naming a configured source gets that source tightened; the object is fetched
    // either way.
    if (auto source = sources_.Source(dependency.OID)) {
      UpdateSourceFromReport(*report, std::move(*source), dependency.Metric, dependency.OID);
    }
    auto object = sources_.GetSnmpObject(dependency.OID, logger_);
    if (!object) return fail(object.error());
    registered.push_back(dependency.OID);
    int count = 0;
    {
      std::unique_lock lock(mu_);
      // The count rises once per dependency, so a report naming one OID twice adds two while the
      // list below holds it once.
      count = ++counter_[dependency.OID];
      // One entry per report, kept in name order.
      auto& list = reports_[dependency.OID];
      if (std::find(list.begin(), list.end(), report) == list.end()) {
        // upper_bound puts the report after any of equal name; e.g. list [a, c] and report b gives
        // [a, b, c].
        auto at = std::upper_bound(list.begin(), list.end(), report->Name,
                                   [](const std::string& name, const auto& entry) {
                                     return name < entry->Name;
                                   });
        list.insert(at, report);
      }
    }
    logger_.Info("tracker update dependency", "report", report->Name, "origin", report->Origin,
                 "oid", dependency.OID, "count", count, "action", "Add");
    objects.Items[snmp::OID(dependency.OID)] = *object;
  }
  for (const std::string& name : report->Sources) {
    // The report would read nothing of a source that could not subscribe.
    if (errors::Error failed = sources_.GnmiFailure(name)) {
      return fail(errors::Wrapf(failed, "gNMI source {}", name));
    }
    auto source = sources_.GnmiSource(name);
    // A name that GnmiSource does not resolve, or a device where HasGnmi is false, is skipped
    // without error.
    if (!source || !sources_.HasGnmi()) continue;
    if (auto err = UpdateGnmiSourceFromReport(ctx, *report, std::move(*source), intervals)) {
      return fail(err);
    }
  }
  return objects;
}

void Tracker::Del(const std::vector<std::shared_ptr<const config::Report>>& reports) {
  for (const auto& report : reports) {
    for (const config::Dependency& dependency : report->Dependencies()) {
      if (!dependency.OID.empty()) Release(report, dependency.OID);
    }
  }
}

void Tracker::Release(const std::shared_ptr<const config::Report>& report,
                      const std::string& oid) {
  int count = 0;
  {
    std::unique_lock lock(mu_);
    count = --counter_[oid];
    auto& list = reports_[oid];
    std::erase(list, report);
    // At zero the OID leaves both maps, so GetReportsForOID returns an empty list for it.
    if (count == 0) {
      counter_.erase(oid);
      reports_.erase(oid);
    }
  }
  logger_.Info("tracker update dependency", "report", report->Name, "origin", report->Origin, "oid",
               oid, "count", count, "action", "Del");
  // Only the release that takes the count to zero stops the poller, and it does so outside the
  // lock.
  if (count != 0) return;
  sources_.StopSnmpObject(oid);
  logger_.Info("tracker update dependency", "report", report->Name, "origin", report->Origin, "oid",
               oid, "count", 0, "action", "Stop");
}

std::vector<std::shared_ptr<const config::Report>> Tracker::GetReportsForOID(
    const std::string& oid) const {
  std::shared_lock lock(mu_);
  auto found = reports_.find(oid);
  if (found == reports_.end()) return {};
  // The list is returned by value, so the caller can use it after the lock is dropped.
  return found->second;
}

void Tracker::UpdateSourceFromReport(const config::Report& report, config::Source source,
                                     bool metric, const std::string& oid) {
  bool changed = false;
  // Only a shorter report period matters: a metric dependency pulls the source down to it, e.g.
  // source 300s and report 60s gives 60s; a non-metric lookup leaves the period and only logs when
  // the source has an initial delay.
  if (report.Interval.Period < source.Interval.Period) {
    if (metric) {
      source.Interval.Period = report.Interval.Period;
      changed = true;
    } else if (source.Interval.Delay) {
      // A script lookup alone never speeds a poller up.
      logger_.Error("source has initial delay and longer interval than report", errors::Error(),
                    "sub", source.Name, "report", report.Name, "origin", report.Origin);
    }
  }
  if (AdjustJoinTableFilterAndMetadata(report, source)) changed = true;
  // source is a local copy, so a change reaches the shared sources only through Update.
  if (changed) sources_.Update(oid, source);
}

errors::Error Tracker::UpdateGnmiSourceFromReport(kit::runtime::Context ctx,
                                                  const config::Report& report,
                                                  config::Source source,
                                                  const ReportIntervals& intervals) {
  // The smallest of this report's period and the running reporters' periods of every report the
  // source lists; e.g. 60s with reporters at 30s and 120s gives 30s.
  std::chrono::nanoseconds interval = report.Interval.Period;
  for (const std::string& name : source.Reports) {
    for (std::chrono::nanoseconds period : intervals.IntervalsForReport(name)) {
      interval = std::min(interval, period);
    }
  }
  if (interval == source.Extra.SampleInterval) {
    // An unchanged interval still subscribes once when the source is not subscribed yet.
    if (sources_.IsGnmiSubscribed(source.Name)) return {};
  } else {
    logger_.Info("updating gnmi subscription interval to match report", "interval",
                 kit::gotext::FormatDuration(interval), "sub", source.Name, "report",
                 report.Name);
    source.Extra.SampleInterval = interval;
  }
  return sources_.UpdateGnmi(std::move(ctx), source);
}

bool AdjustJoinTableFilterAndMetadata(const config::Report& report, config::Source& source) {
  if (!source.Join.InUse()) return false;
  bool changed = false;
  if (auto filter = report.FilteredMetrics.find(source.Join.Index);
      filter != report.FilteredMetrics.end()) {
    source.Join.IndexFilter = filter->second;
    changed = true;
  } else if (source.Join.IndexFilter) {
    // A filter taken out of the override: the table walks its index again.
    source.Join.IndexFilter.reset();
    changed = true;
  }
  const auto metadata = report.MetadataInterval.Period;
  // No ratio is set without a metadata interval or when the "meta" entry loads as false.
  if (metadata.count() == 0 || !source.Join.Refresh.Group->Load("meta")) return changed;
  using Seconds = std::chrono::duration<double>;
  // The ratio is truncated: metadata 600s over a 60s source gives 10, while 30s over 60s gives 0,
  // which is raised to 1.
  auto ratio = static_cast<int64_t>(Seconds(metadata).count() /
                                    Seconds(source.Interval.Period).count());
  if (ratio == 0) ratio = 1;
  source.Join.Refresh.Group->Store("meta", ratio);
  source.Join.Refresh.Index = ratio;
  return true;
}

}  // namespace zendor::device
