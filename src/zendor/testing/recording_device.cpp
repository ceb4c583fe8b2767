/*
 * Implements RunningDevice for registry tests without touching a network. Configuration equality
 * and Diff use the real config comparison and device::Diff. Report updates, enable and disable
 * only append strings to a call log that a mutex guards, and Calls copies that log out. The other
 * operations finish at once with empty results and no error. Inspect returns the JSON given at
 * construction with a fetched flag added.
 */
#include "zendor/testing/recording_device.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "config/device.h"
#include "config/snmp_options.h"
#include "device/diff.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"

namespace zendor::zendor {

RecordingDevice::RecordingDevice(std::shared_ptr<const config::Device> config,
                                 std::vector<std::string> features, std::string inspect_json)
    : config_(std::move(config)),
      features_(std::move(features)),
      inspect_json_(std::move(inspect_json)) {}

// Features are matched by their string form. A duplicate in the list makes no difference.
bool RecordingDevice::HasFeature(const feature::Feature& feature) const {
  return std::find(features_.begin(), features_.end(), feature.String()) != features_.end();
}

// Compares the held configuration with other by value.
bool RecordingDevice::HasSameConfig(const config::Device& other) const {
  return *config_ == other;
}

// The diff is computed against the configuration given at construction, so a device that has been
// updated in place still diffs from its first configuration.
device::Changes RecordingDevice::Diff(std::shared_ptr<const config::Device> newer) const {
  return device::Diff(*config_, std::move(newer), *logger::GetLogger());
}

// Appends one "Action:Name" entry per report update, in the order of changes.ReportUpdates. Other
// changes are ignored.
kit::runtime::Task<void> RecordingDevice::ApplyReportUpdates(device::Changes changes) {
  std::lock_guard lock(mu_);
  for (const device::ReportUpdate& update : changes.ReportUpdates) {
    calls_.push_back(update.Action + ":" + update.Name);
  }
  co_return;
}

// Always succeeds; the report name is only recorded.
kit::runtime::Task<kit::errors::Error> RecordingDevice::Enable(std::string report) {
  std::lock_guard lock(mu_);
  calls_.push_back("enable:" + report);
  co_return kit::errors::Error();
}

kit::runtime::Task<kit::errors::Error> RecordingDevice::Disable(std::string report) {
  std::lock_guard lock(mu_);
  calls_.push_back("disable:" + report);
  co_return kit::errors::Error();
}

// No report is run, so nothing is reported as triggered.
kit::runtime::Task<device::Triggered> RecordingDevice::TriggerAllReports(kit::runtime::Context) {
  co_return device::Triggered{};
}

kit::runtime::Task<kit::errors::Error> RecordingDevice::WaitForProfileAssignment(
    kit::runtime::Context) {
  co_return kit::errors::Error();
}

// The stored JSON is parsed on every call, and a malformed string makes nlohmann's parse throw.
// Example: with the default "{}" and fetch_metrics true, the result is {"fetched":true}.
kit::runtime::Task<nlohmann::ordered_json> RecordingDevice::Inspect(bool fetch_metrics) {
  nlohmann::ordered_json part = nlohmann::ordered_json::parse(inspect_json_);
  part["fetched"] = fetch_metrics;
  co_return part;
}

// collect is never called, so a walk yields no rows.
kit::runtime::Task<kit::errors::Error> RecordingDevice::SnmpWalk(std::string,
                                                                 const config::SNMPOptions*,
                                                                 Collect) {
  co_return kit::errors::Error();
}

kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
RecordingDevice::GnmiCapabilities(kit::runtime::Context) {
  // Success carrying a null capability response.
  co_return std::shared_ptr<const ::gnmi::CapabilityResponse>();
}

kit::runtime::Task<
    kit::errors::Result<std::vector<std::shared_ptr<const ::gnmi::SubscribeResponse>>>>
RecordingDevice::GnmiSubscribeOnce(kit::runtime::Context, std::string, std::string) {
  co_return std::vector<std::shared_ptr<const ::gnmi::SubscribeResponse>>{};
}

// Returns a copy under the lock, so a test can read the log while the registry goes on calling.
std::vector<std::string> RecordingDevice::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace zendor::zendor
