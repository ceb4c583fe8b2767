#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace gnmi {
class CapabilityResponse;
class SubscribeResponse;
}  // namespace gnmi

namespace snmplib {
struct Variable;
}

namespace zendor::common {
struct DeviceSimulatedData;
}

namespace zendor::config {
class Device;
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

  // The merged configuration the device runs with.
  virtual std::shared_ptr<const config::Device> Config() const = 0;
  virtual bool HasFeature(std::string_view feature) const = 0;

  virtual device::Changes Diff(std::shared_ptr<const config::Device> newer) const = 0;
  virtual void ApplyReportUpdates(const device::Changes& changes) = 0;
  virtual kit::errors::Error Enable(const std::string& report) = 0;
  virtual kit::errors::Error Disable(const std::string& report) = 0;
  // Every active report runs once; returns when all have finished.
  virtual kit::runtime::Task<void> TriggerAllReports(kit::runtime::Context ctx) = 0;
  // Returns once the device's profiles and reports are chosen, or when ctx ends.
  virtual kit::runtime::Task<void> WaitForProfileAssignment(kit::runtime::Context ctx) = 0;

  virtual nlohmann::ordered_json Inspect(bool fetch_metrics) const = 0;

  virtual kit::runtime::Task<kit::errors::Error> SnmpWalk(
      std::string oid, std::optional<config::SNMPOptions> options,
      const common::DeviceSimulatedData* simulated, Collect collect) = 0;
  virtual kit::errors::Error CancelSnmpWalk() = 0;
  virtual kit::runtime::Task<kit::errors::Result<std::shared_ptr<::gnmi::CapabilityResponse>>>
  GnmiCapabilities(kit::runtime::Context ctx) = 0;
  virtual kit::runtime::Task<
      kit::errors::Result<std::vector<std::shared_ptr<::gnmi::SubscribeResponse>>>>
  GnmiSubscribeOnce(kit::runtime::Context ctx, std::string path, std::string encoding) = 0;
  virtual void PollLegacyMetadata() = 0;
};

// Builds one running device, not started, from a configured configuration
// device; ctx is the parent of the device's own context.
using DeviceBuilder = std::function<
    kit::runtime::Task<kit::errors::Result<std::shared_ptr<RunningDevice>>>(
        kit::runtime::Context ctx, std::shared_ptr<config::Device> device,
        const common::DeviceSimulatedData* simulated, bool disable_polling,
        bool added_at_runtime)>;

}  // namespace zendor::zendor
