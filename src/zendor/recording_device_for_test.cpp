/*
 * Test double for a running device that answers from fixed data and records the report calls made
 * on it. Its configuration, feature names and inspect document are given at construction. Report
 * updates, enables and disables are appended to a call list under a mutex, and the remote
 * operations complete at once with empty results.
 */
#include "zendor/recording_device_for_test.h"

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
    : config_(std::move(config)), features_(std::move(features)), inspect_json_(std::move(inspect_json)) {}

bool RecordingDevice::HasFeature(std::string_view feature) const {
  // Exact, case-sensitive match against the names given at construction.
  return std::find(features_.begin(), features_.end(), feature) != features_.end();
}

device::Changes RecordingDevice::Diff(std::shared_ptr<const config::Device> newer) const {
  // The real device diff runs against the held configuration, so tests see the same change sets a
  // running device would.
  return device::Diff(*config_, std::move(newer), *logger::GetLogger());
}

void RecordingDevice::ApplyReportUpdates(const device::Changes& changes) {
  std::lock_guard lock(mu_);
  for (const device::ReportUpdate& update : changes.ReportUpdates) {
    // Each update is recorded as "<action>:<name>", in the order the changes list them.
    calls_.push_back(update.Action + ":" + update.Name);
  }
}

kit::errors::Error RecordingDevice::Enable(const std::string& report) {
  std::lock_guard lock(mu_);
  calls_.push_back("enable:" + report);
  return {};
}

kit::errors::Error RecordingDevice::Disable(const std::string& report) {
  std::lock_guard lock(mu_);
  calls_.push_back("disable:" + report);
  return {};
}

kit::runtime::Task<void> RecordingDevice::TriggerAllReports(kit::runtime::Context) { co_return; }
kit::runtime::Task<void> RecordingDevice::WaitForProfileAssignment(kit::runtime::Context) {
  co_return;
}

nlohmann::ordered_json RecordingDevice::Inspect(bool fetch_metrics) const {
  // The document is parsed again on every call, so each caller gets its own copy to modify;
  // nlohmann throws if the text is not valid JSON.
  nlohmann::ordered_json part = nlohmann::ordered_json::parse(inspect_json_);
  part["fetched"] = fetch_metrics;
  return part;
}

kit::runtime::Task<kit::errors::Error> RecordingDevice::SnmpWalk(std::string,
                                                                 std::optional<config::SNMPOptions>,
                                                                 const common::DeviceSimulatedData*,
                                                                 Collect) {
  // Reports success without calling the collector.
  co_return kit::errors::Error();
}

kit::runtime::Task<kit::errors::Result<std::shared_ptr<::gnmi::CapabilityResponse>>>
RecordingDevice::GnmiCapabilities(kit::runtime::Context) {
  // A success holding a null response.
  co_return std::shared_ptr<::gnmi::CapabilityResponse>();
}

kit::runtime::Task<kit::errors::Result<std::vector<std::shared_ptr<::gnmi::SubscribeResponse>>>>
RecordingDevice::GnmiSubscribeOnce(kit::runtime::Context, std::string, std::string) {
  co_return std::vector<std::shared_ptr<::gnmi::SubscribeResponse>>{};
}

std::vector<std::string> RecordingDevice::Calls() const {
  // Returns a copy taken under the lock, so callers can read it while other threads keep
  // recording.
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace zendor::zendor
