#include <string>

#include "config/profiles.h"
#include "config/report.h"
#include "config/snmp_options.h"
#include "feature/feature.h"
#include "feature/set.h"
#include "lib/kit/runtime/task.h"
#include "shutdown/manager.h"
#include "zendor/zendor.h"

namespace zendor::zendor {

namespace {

using kit::errors::Error;
using kit::errors::Errorf;
using kit::runtime::Context;
using kit::runtime::Task;

}  // namespace

Task<Error> Zendor::SnmpWalk(std::string device, std::string oid,
                             std::optional<config::SNMPOptions> options,
                             RunningDevice::Collect collect) const {
  std::shared_ptr<RunningDevice> dev = Find(device);
  if (!dev) co_return Errorf("snmp walk requested for unknown device {}", device);
  if (!dev->HasFeature(feature::SNMP))
    co_return Errorf("can't snmp walk device {} (snmp disabled)", device);
  auto walk = dev->SnmpWalk(std::move(oid), options ? &*options : nullptr, std::move(collect));
  kit::errors::Error err = co_await std::move(walk);
  co_return err;
}

Error Zendor::CancelSnmpWalk(const std::string& device) const {
  std::shared_ptr<RunningDevice> dev = Find(device);
  if (!dev) return Errorf("can't cancel snmp walk for unknown device {}", device);
  if (!dev->HasFeature(feature::SNMP)) {
    return Errorf("can't cancel snmp walk for device {} (snmp disabled)", device);
  }
  return dev->CancelSnmpWalk();
}

Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
Zendor::GnmiCapabilities(Context ctx, std::string device) const {
  std::shared_ptr<RunningDevice> dev = Find(device);
  if (!dev)
    co_return tl::unexpected(Errorf("gnmi capabilities requested for unknown device {}", device));
  if (!dev->HasFeature(feature::GNMI)) {
    co_return tl::unexpected(Errorf("can't gnmi capabilities device {} (gnmi disabled)", device));
  }
  auto call = dev->GnmiCapabilities(std::move(ctx));
  auto result = co_await std::move(call);
  co_return result;
}

Task<kit::errors::Result<std::vector<std::shared_ptr<const ::gnmi::SubscribeResponse>>>>
Zendor::GnmiSubscribeOnce(Context ctx, std::string device, std::string path,
                          std::string encoding) const {
  std::shared_ptr<RunningDevice> dev = Find(device);
  if (!dev) {
    co_return tl::unexpected(Errorf("gnmi subscribe once requested for unknown device {}", device));
  }
  if (!dev->HasFeature(feature::GNMI)) {
    co_return tl::unexpected(Errorf("can't gnmi subscribe once device {} (gnmi disabled)", device));
  }
  auto call = dev->GnmiSubscribeOnce(std::move(ctx), std::move(path), std::move(encoding));
  auto result = co_await std::move(call);
  co_return result;
}

Error Zendor::PollLegacyMetadata(const std::string& device) const {
  std::shared_ptr<RunningDevice> dev = Find(device);
  if (!dev) return Errorf("poll legacy metadata requested for unknown device {}", device);
  if (!dev->HasFeature(feature::LegacyMetadata)) {
    return Errorf("can't poll legacy metadata for device {} (metadata polling disabled)", device);
  }
  dev->PollLegacyMetadata();
  return {};
}

kit::errors::Result<std::vector<std::string>> Zendor::ReportsForOid(const std::string& oid) const {
  feature::Set features;
  features.Add(feature::SNMP);
  kit::errors::Result<config::Profiles> selected = parts_.profiles->Select(oid, "", features);
  if (!selected) return tl::unexpected(selected.error());
  std::vector<std::string> names;
  for (const auto& report : selected->Reports()) names.push_back(report->Name);
  return names;
}

Error Zendor::EnableSNMPRawMetrics(const std::vector<std::string>&) const {
  return kit::errors::New("SNMP verbose logging is on for all devices and can't be switched off");
}

}  // namespace zendor::zendor
