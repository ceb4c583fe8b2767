#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "config/device.h"
#include "config/source_registry.h"
#include "device/oid_to_reports.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task.h"
#include "logger/logger.h"
#include "metrics/polling_metrics.h"
#include "metrics/probe_metrics.h"
#include "metrics/snmp_raw_metrics.h"
#include "script/bridge.h"
#include "scriptvalue/builder.h"
#include "snmp/object.h"
#include "ticker/interval.h"

namespace zendor::kit::metrics {
class Manager;
}
namespace zendor::snmp {
class Device;
}
namespace zendor::gnmi {
class Device;
}

namespace zendor::device {

class Backends;

// sysObjectID.0 and sysDescr.0 as one read gives them.
struct SysObjectIDAndDescr {
  std::string SysObjectID;
  // Empty when the device gave no text.
  std::string SysDescr;
  metrics::SNMPRawMetrics Metrics;
  kit::errors::Error Err;
};

// The collection side of one device: its SNMP device (polled objects and
// request pool) and its gNMI device (connection, subscriptions, value tree),
// and its own copy of the source registry, which only this device changes.
// Start runs once before anything else; afterwards every method is safe from
// any task. It is what report scripts reach of their device.
class Sources : public script::Bridge {
 public:
  // intervals and clock must outlive the sources.
  Sources(config::Sources specs, logger::Logger log, const ticker::IntervalFactory& intervals,
          std::string bundleVersion,
          const kit::runtime::Clock& clock = kit::runtime::RealClock());
  ~Sources() override;

  // Builds the SNMP side when the device's SNMP settings are enabled, the gNMI
  // side (and starts its reader task) when gNMI is, both from backends, which
  // must outlive the sources; both end with ctx. probe_metrics holds the
  // device's probe sets by kind ("snmp", "ping"). The other references are
  // read only until the task completes.
  kit::runtime::Task<kit::errors::Error> Start(
      kit::runtime::Context ctx, const config::Device& device, const Backends& backends,
      const kit::metrics::Manager& manager,
      const std::map<std::string, std::shared_ptr<metrics::ProbeMetricsUpdates>>& probe_metrics);

  // Names the reports of each OID in PollingMetrics; lookup (the device's
  // tracker) must stay alive while scripts may call it.
  void SetOIDToReportsLookup(const OIDToReportsLookup* lookup);

  // One read of sysObjectID.0 and sysDescr.0.
  kit::runtime::Task<SysObjectIDAndDescr> GetSysObjectIDAndDescr();

  // The object polled under exactly oid, made and watched from its source (the
  // OID's or its nearest ancestor's) on the first request. Errors: "unknown
  // object <oid>", "watch <kind> <oid>: <cause>", and, on a device without
  // SNMP, one naming the device and the OID.
  kit::errors::Result<std::shared_ptr<snmp::Object>> GetSnmpObject(const std::string& oid,
                                                                  const logger::Logger& log);
  // Ends the poll task of the object under oid and forgets it.
  void StopSnmpObject(const std::string& oid);

  // Subscribes the gNMI source unless a subscription of its name runs; on a
  // device without gNMI an error naming the device and the source. The
  // error is kept as the source's failure, which a success clears.
  kit::errors::Error StartGnmiSubscription(kit::runtime::Context ctx,
                                           const config::Source& source,
                                           std::string_view deviceName);
  // Why StartGnmiSubscription of the named source failed; none when it did
  // not.
  kit::errors::Error GnmiFailure(const std::string& name) const;
  bool HasGnmi() const { return gnmi_ != nullptr; }
  bool HasSnmp() const { return snmp_ != nullptr; }
  // The gNMI side; none without gNMI.
  const std::shared_ptr<gnmi::Device>& Gnmi() const { return gnmi_; }
  bool IsGnmiSubscribed(const std::string& name) const;

  std::optional<config::Source> Source(const std::string& oid) const;
  std::optional<config::Source> GnmiSource(const std::string& name) const;

  // Stores tightened settings under exactly oid; re-watches the object under
  // oid on a fresh interval when period, delay or join settings changed. A
  // join table whose index filter changed is built anew while no report reads
  // it, else it takes the filter at its next poll.
  void Update(const std::string& oid, const config::Source& source);
  // Stores the gNMI source and subscribes again unless its sample interval is
  // unchanged and it is subscribed. The subscribe error is returned; the new
  // settings stay stored.
  kit::errors::Error UpdateGnmi(kit::runtime::Context ctx, const config::Source& source);

  // The configured name, host and device id.
  script::Device GetDevice() const override;
  // Script values: the object watched under oid, the gNMI subtree at path,
  // None without the protocol; and the polling figures since the previous
  // call by OID, each with "reports", the names of the reports reading it.
  void Lookup(std::string_view oid, scriptvalue::ScriptValueBuilder& out) const override;
  gnmi::tree::Publication Select(std::string_view path, bool withCollectionTime,
                                 scriptvalue::ScriptValueBuilder& out) const override;
  void PollingMetrics(scriptvalue::ScriptValueBuilder& out) const override;

  // {"gnmi": InspectGnmi, "snmp": OID to origin}, each only with its protocol.
  nlohmann::ordered_json Inspect(bool fetchMetrics) const;
  // {"state": the value tree when fetchMetrics, else {}, "subscriptions": the
  // subscribed gNMI sources}.
  nlohmann::ordered_json InspectGnmi(bool fetchMetrics) const;

 private:
  std::shared_ptr<metrics::PollingMetrics> polling_metrics_;
  config::Sources specs_;
  std::shared_ptr<snmp::Device> snmp_;
  std::shared_ptr<gnmi::Device> gnmi_;
  logger::Logger logger_;
  // Set by Start.
  script::Device device_;
  const ticker::IntervalFactory& interval_factory_;
  std::string bundle_version_;
  const OIDToReportsLookup* oid_to_reports_ = nullptr;
  const kit::runtime::Clock& clock_;
  // Makes the look-up and creation of GetSnmpObject one step.
  std::mutex object_mutex_;
  mutable std::mutex failure_mutex_;  // guards gnmi_failures_
  std::map<std::string, kit::errors::Error> gnmi_failures_;
};

}  // namespace zendor::device
