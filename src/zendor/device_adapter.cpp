#include "zendor/device_adapter.h"

#include <nlohmann/json.hpp>

#include "device/device.h"
#include "lib/kit/runtime/task.h"

namespace zendor::zendor {

namespace {

using kit::runtime::Context;
using kit::runtime::Task;

class DeviceAdapter final : public RunningDevice {
 public:
  explicit DeviceAdapter(std::shared_ptr<device::Device> d) : d_(std::move(d)) {}

  void Start() override { d_->Start(); }
  void Stop() override { d_->Stop(); }
  bool HasFeature(const feature::Feature& feature) const override {
    return d_->HasFeature(feature);
  }
  bool HasSameConfig(const config::Device& other) const override {
    return d_->HasSameConfig(other);
  }
  device::Changes Diff(std::shared_ptr<const config::Device> newer) const override {
    return d_->Diff(std::move(newer));
  }
  Task<void> ApplyReportUpdates(device::Changes changes) override {
    return d_->ApplyReportUpdates(std::move(changes));
  }
  Task<kit::errors::Error> Enable(std::string report) override {
    return d_->Enable(std::move(report));
  }
  Task<kit::errors::Error> Disable(std::string report) override {
    return d_->Disable(std::move(report));
  }
  Task<device::Triggered> TriggerAllReports(Context ctx) override { return d_->TriggerAllReports(ctx); }
  std::string LastFailure() const override { return d_->LastFailure(); }
  Task<kit::errors::Error> WaitForProfileAssignment(Context ctx) override {
    return d_->WaitForProfileAssignment(ctx);
  }
  Task<nlohmann::ordered_json> Inspect(bool fetch_metrics) override {
    return d_->Inspection().Inspect(fetch_metrics);
  }
  Task<kit::errors::Error> SnmpWalk(std::string oid, const config::SNMPOptions* options,
                                    Collect collect) override {
    return d_->Remote().SnmpWalk(std::move(oid), options, std::move(collect));
  }
  kit::errors::Error CancelSnmpWalk() override { return d_->Remote().CancelSnmpWalk(); }
  Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>> GnmiCapabilities(
      Context ctx) override {
    return d_->Remote().GnmiCapabilities(ctx);
  }
  Task<kit::errors::Result<std::vector<std::shared_ptr<const ::gnmi::SubscribeResponse>>>>
  GnmiSubscribeOnce(Context ctx, std::string path, std::string encoding) override {
    return d_->Remote().GnmiSubscribeOnce(ctx, std::move(path), std::move(encoding));
  }
  void PollLegacyMetadata() override { d_->Remote().PollLegacyMetadata(); }

 private:
  std::shared_ptr<device::Device> d_;
};

}  // namespace

std::shared_ptr<RunningDevice> Running(std::shared_ptr<device::Device> device) {
  return std::make_shared<DeviceAdapter>(std::move(device));
}

}  // namespace zendor::zendor
