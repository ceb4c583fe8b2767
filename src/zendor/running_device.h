#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "device/triggered.h"
#include "feature/feature.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "zendor/origin.h"

namespace gnmi {
class CapabilityResponse;
class SubscribeResponse;
}  // namespace gnmi

namespace snmplib {
struct Variable;
}

namespace zendor::config {
struct Device;
struct SNMPOptions;
}  // namespace zendor::config

namespace zendor::device {
struct Changes;
}

namespace zendor::zendor {

// What the registry drives of one running device: its life, its reports, its
// part of the inspect document and the remote operations on it.
class RunningDevice {
 public:
  using Collect = std::function<kit::errors::Error(const snmplib::Variable&)>;

  virtual ~RunningDevice() = default;

  // Called once, right after the device is registered.
  virtual void Start() = 0;
  // Called once, when the device leaves the registry; does not wait.
  virtual void Stop() = 0;

  virtual bool HasFeature(const feature::Feature& feature) const = 0;
  // Whether other equals the configuration the device runs with.
  virtual bool HasSameConfig(const config::Device& other) const = 0;

  // The registry runs these one at a time.
  virtual device::Changes Diff(std::shared_ptr<const config::Device> newer) const = 0;
  virtual kit::runtime::Task<void> ApplyReportUpdates(device::Changes changes) = 0;
  virtual kit::runtime::Task<kit::errors::Error> Enable(std::string report) = 0;
  virtual kit::runtime::Task<kit::errors::Error> Disable(std::string report) = 0;
  // Every active report runs once; returns when all have finished, with the
  // records they handed to the exporter and the reports not run with why.
  virtual kit::runtime::Task<device::Triggered> TriggerAllReports(kit::runtime::Context ctx) = 0;
  // Why the device may give no record, in the words of its latest warning
  // (unreachable, refused, no profile matched); empty when none holds.
  virtual std::string LastFailure() const = 0;
  // Returns once the device's profiles and reports are chosen: the choice's
  // error (a failed selection, or the reports that could not start) or none;
  // also when the device can no longer get there.
  virtual kit::runtime::Task<kit::errors::Error> WaitForProfileAssignment(
      kit::runtime::Context ctx) = 0;

  virtual kit::runtime::Task<nlohmann::ordered_json> Inspect(bool fetch_metrics) = 0;

  // options are read only during the call.
  virtual kit::runtime::Task<kit::errors::Error> SnmpWalk(std::string oid,
                                                          const config::SNMPOptions* options,
                                                          Collect collect) = 0;
  virtual kit::errors::Error CancelSnmpWalk() = 0;
  virtual kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
  GnmiCapabilities(kit::runtime::Context ctx) = 0;
  virtual kit::runtime::Task<
      kit::errors::Result<std::vector<std::shared_ptr<const ::gnmi::SubscribeResponse>>>>
  GnmiSubscribeOnce(kit::runtime::Context ctx, std::string path, std::string encoding) = 0;
  virtual void PollLegacyMetadata() = 0;
};

// Builds one running device, not started, from a configured configuration
// device, answered as its origin says; ctx is the parent of the device's own
// context.
using DeviceBuilder =
    std::function<kit::runtime::Task<kit::errors::Result<std::shared_ptr<RunningDevice>>>(
        kit::runtime::Context ctx, std::shared_ptr<config::Device> device, bool disable_polling,
        DeviceOrigin origin)>;

}  // namespace zendor::zendor
