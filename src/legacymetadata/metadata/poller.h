#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "legacymetadata/api/api_request.h"
#include "legacymetadata/api/device_data.h"
#include "legacymetadata/api/interface_source.h"
#include "legacymetadata/group_populator/group_populator.h"
#include "legacymetadata/metadata/comparison.h"
#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/zendorlog/logger.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "snmp/getter.h"

namespace zendor::legacymetadata::metadata {

// The company whose descriptions and aliases always compare without blanks.
inline constexpr std::int64_t kNoSpacesCompany = 53141;

struct PollerConfig {
  zendorlog::Logger Log;
  std::int64_t CompanyID = 0;
  std::int64_t DeviceID = 0;
  std::string DeviceName;
  bool IsCopyInterfaceMetadataFromLogical = false;
  bool IsForceHuawei16BitFix = false;
  std::string InterfaceMetadataComparison;
  // The collector's own getter; the poll loop is its only user.
  std::unique_ptr<snmp::SNMPGetter> Server;
  std::shared_ptr<const api::InterfaceSource> IfSource;
  api::APIQueue ApiChan;
  std::shared_ptr<group_populator::GroupPopulator> GroupPopulator;
  // Times the schedule and the walks' retries; must outlive the poller.
  const kit::runtime::Clock* Clock = &kit::runtime::RealClock();
};

// Keeps one device's interface list at the backend in step with the device:
// on each tick of its schedule and on each poll-now request, one poll at a
// time, it downloads the list, walks the device and queues the difference.
class Poller : public std::enable_shared_from_this<Poller> {
 public:
  explicit Poller(PollerConfig cfg);

  // Starts the loop task, which ends with ctx, and returns at once.
  void StartLoop(kit::runtime::Context ctx, std::chrono::nanoseconds interval,
                 bool added_at_runtime);
  // Asks for one poll without waiting; one request may wait at a time.
  void PollNow();

  // The SNMP half of a poll: the difference of the device to last_run_data,
  // the backend's list. Carries the system group until one was read.
  kit::runtime::Task<kit::errors::Result<api::DeviceData>> PollSNMPMetadata(
      const api::DeviceData& last_run_data);

  const std::string& DeviceName() const { return device_name_; }

 private:
  kit::runtime::Task<void> Loop(kit::runtime::Context ctx, std::chrono::nanoseconds interval,
                                bool added_at_runtime);
  kit::runtime::Task<kit::errors::Error> PollInterfaces(kit::runtime::Context ctx);
  // The device's records, re-keyed for Huawei's 16-bit index where needed.
  kit::runtime::Task<kit::errors::Result<api::DeviceData>> WalkDevice();
  // Adds the system group to difference once the device gave one.
  kit::runtime::Task<kit::errors::Error> AttachDeviceMetadata(api::DeviceData& difference);

  zendorlog::Logger log_;
  std::unique_ptr<snmp::SNMPGetter> server_;
  std::string device_name_;
  std::shared_ptr<const api::InterfaceSource> if_source_;
  api::APIQueue api_chan_;
  std::shared_ptr<group_populator::GroupPopulator> group_populator_;
  InterfaceMetadata interface_metadata_;
  Comparer comparer_;
  bool got_device_metadata_ = false;
  kit::runtime::Channel<std::monostate> poll_now_{1};
  const kit::runtime::Clock& clock_;
};

std::shared_ptr<Poller> NewPoller(PollerConfig cfg);

}  // namespace zendor::legacymetadata::metadata
