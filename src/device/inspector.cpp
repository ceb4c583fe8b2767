/*
 * Builds the device's inspect document as ordered JSON from its settings, reachability, control
 * reports and sources, plus two values noted while the device runs. NoteSysObjectID and
 * NoteOverride share one mutex with the part of Inspect that reads those values. The override flag
 * starts from the settings' override block and then follows each NoteOverride.
 */
#include "device/inspector.h"

#include <nlohmann/json.hpp>

#include "config/device.h"
#include "device/control.h"
#include "device/reachability.h"
#include "device/sources.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/task.h"

namespace zendor::device {

namespace {

// Only an explicit True counts; Unset and any other value read as false.
bool RunsOnlyListedReports(const config::Override& block) {
  return block.RunOnlyListedReports == config::Enabled::True;
}

}  // namespace

Inspector::Inspector(InspectorOptions options)
    : o_(std::move(options)),
      run_only_listed_reports_(RunsOnlyListedReports(o_.config->Override)) {}

void Inspector::NoteSysObjectID(std::string oid) {
  std::lock_guard lock(mutex_);
  sys_object_id_ = std::move(oid);
}

void Inspector::NoteOverride(const config::Override& block) {
  std::lock_guard lock(mutex_);
  run_only_listed_reports_ = RunsOnlyListedReports(block);
}

kit::runtime::Task<nlohmann::ordered_json> Inspector::Inspect(bool fetchMetrics) const {
  // The control's reports are awaited first, so everything else in the document is read after that
  // await returns.
  auto inspecting = o_.control->Inspect(fetchMetrics);
  auto reports = co_await std::move(inspecting);
  const auto& snmp = o_.config->Config.Snmp;
  nlohmann::ordered_json polling = nlohmann::ordered_json::object();
  // Without an Snmp block, polling stays an empty object. The numeric limits are written as
  // strings and the timeout as duration text.
  if (snmp) {
    polling["max_oids"] = std::to_string(snmp->MaxOids);
    polling["max_repetitions"] = std::to_string(snmp->MaxRepetitions);
    polling["retries"] = std::to_string(snmp->Retries);
    polling["timeout"] = kit::gotext::FormatDuration(snmp->Timeout);
    polling["workers"] = std::to_string(snmp->Workers);
  }
  nlohmann::ordered_json out;
  out["device_id"] = o_.config->DeviceId;
  out["host"] = o_.config->Host;
  out["online"] = o_.reachability->Online();
  out["online_valid"] = o_.reachability->Valid();
  out["polling"] = std::move(polling);
  out["reports"] = std::move(reports);
  // Stays "unknown" unless SNMP is enabled and the sources poll over SNMP, even when an ID was
  // noted.
  std::string sysObjectID = "unknown";
  {
    std::lock_guard lock(mutex_);
    out["running_only_reports_listed"] = run_only_listed_reports_;
    if (snmp && snmp->IsEnabled() && o_.sources->HasSnmp()) sysObjectID = sys_object_id_;
  }
  // Sources are inspected outside the lock, which guards only the two noted values.
  out["sources"] = o_.sources->Inspect(fetchMetrics);
  out["sysobjectid"] = sysObjectID;
  co_return out;
}

}  // namespace zendor::device
