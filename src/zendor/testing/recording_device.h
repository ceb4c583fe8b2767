/*
 * Declares a RunningDevice for registry tests. Start, Stop and PollLegacyMetadata only change
 * public atomics, which a test can read from any thread. Report calls are logged under a private
 * mutex. The configuration is held as given, so a test can check which configuration object the
 * registry built from.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zendor/running_device.h"

namespace zendor::zendor {

// A running device that records what the registry asks of it; its
// configuration and diff are the real ones.
class RecordingDevice : public RunningDevice {
 public:
  // inspect_json defaults to an empty JSON object, so Inspect then yields only the fetched flag.
  RecordingDevice(std::shared_ptr<const config::Device> config, std::vector<std::string> features,
                  std::string inspect_json = "{}");

  // No task is started. A test checks through started and stopped whether the registry started the
  // device, or stopped it when it was replaced or deleted.
  void Start() override { started = true; }
  void Stop() override { stopped = true; }
  bool HasFeature(const feature::Feature& feature) const override;
  bool HasSameConfig(const config::Device& other) const override;
  device::Changes Diff(std::shared_ptr<const config::Device> newer) const override;
  kit::runtime::Task<void> ApplyReportUpdates(device::Changes changes) override;
  kit::runtime::Task<kit::errors::Error> Enable(std::string report) override;
  kit::runtime::Task<kit::errors::Error> Disable(std::string report) override;
  kit::runtime::Task<device::Triggered> TriggerAllReports(kit::runtime::Context ctx) override;
  // Never reports a failure.
  std::string LastFailure() const override { return {}; }
  kit::runtime::Task<kit::errors::Error> WaitForProfileAssignment(
      kit::runtime::Context ctx) override;
  kit::runtime::Task<nlohmann::ordered_json> Inspect(bool fetch_metrics) override;
  kit::runtime::Task<kit::errors::Error> SnmpWalk(std::string oid,
                                                  const config::SNMPOptions* options,
                                                  Collect collect) override;
  // Always succeeds, whether or not a walk is running.
  kit::errors::Error CancelSnmpWalk() override { return {}; }
  kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
  GnmiCapabilities(kit::runtime::Context ctx) override;
  kit::runtime::Task<
      kit::errors::Result<std::vector<std::shared_ptr<const ::gnmi::SubscribeResponse>>>>
  GnmiSubscribeOnce(kit::runtime::Context ctx, std::string path, std::string encoding) override;
  // Counts the polls; nothing is fetched.
  void PollLegacyMetadata() override { ++polls; }

  // Returns the pointer given at construction, the same object the registry handed in.
  std::shared_ptr<const config::Device> Config() const { return config_; }
  // "update:<report>", "enable:<report>", "disable:<report>", in order.
  std::vector<std::string> Calls() const;

  // These are atomic because the registry sets them from its own tasks while the test thread reads
  // them.
  std::atomic<bool> started = false;
  std::atomic<bool> stopped = false;
  std::atomic<int> polls = 0;

 private:
  std::shared_ptr<const config::Device> config_;
  std::vector<std::string> features_;
  std::string inspect_json_;
  // Mutable so that the const Calls can lock it.
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::string> calls_;
};

}  // namespace zendor::zendor
