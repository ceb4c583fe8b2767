#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "logger/logger.h"
#include "metrics/polling_metrics.h"
#include "metrics/snmp_device_metrics.h"
#include "snmp/object.h"
#include "snmp/request_client.h"
#include "ticker/interval.h"

namespace zendor::snmp {

// The registry of one device's polled SNMP objects, each with its own poll
// task, and the door for the device's direct requests. The mutex guards
// only the map: it is never held while an object syncs or a task stops.
class Device {
 public:
  // A watched object and the poll task started for it. The handle owns the
  // task: it stops it when stopped, replaced or destroyed.
  class Handle {
   public:
    Handle(std::shared_ptr<snmp::Object> object, std::function<void()> stop);
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    ~Handle();

    // Ends the poll task; later calls do nothing.
    void Stop();

    std::shared_ptr<snmp::Object> object;

   private:
    std::function<void()> stop_;
  };

  struct GetResult {
    // One value per requested OID, in order; none on error.
    std::optional<std::vector<snmp::Value>> Values;
    metrics::SNMPRawMetrics Metrics;
    kit::errors::Error Err;
  };

  // clock must outlive every poll task.
  Device(kit::runtime::Context context, std::shared_ptr<snmp::Client> client, std::string name,
         metrics::SnmpDeviceMetrics metrics,
         std::shared_ptr<metrics::PollingMetrics> pollingMetrics, logger::Logger log,
         const kit::runtime::Clock& clock = kit::runtime::RealClock());

  // Registers object under oid and starts its poll task on interval; the
  // task of an object watched before under oid is stopped.
  void Watch(const OID& oid, std::shared_ptr<snmp::Object> object, ticker::Interval interval);
  // Restarts the poll task of a watched object on a new interval; the object
  // keeps its data and latch.
  void Adjust(const OID& oid, ticker::Interval interval);
  // Ends the poll task and forgets the object.
  std::pair<std::shared_ptr<snmp::Object>, bool> Stop(const OID& oid);
  std::pair<std::shared_ptr<snmp::Object>, bool> Find(const OID& oid) const;
  // Re-filters the rows of the object watched under oid (see
  // Object::SetIndexFilter); false when none is watched there or its rows
  // take no index filter.
  bool SetIndexFilter(const OID& oid, std::optional<std::vector<std::string>> filter);
  // The object's script value, or None when nothing is watched under oid.
  void Lookup(const OID& oid, scriptvalue::ScriptValueBuilder& out) const;

  // One get-all of exactly oids; a position the device does not answer holds
  // a NoSuchObject value named after the requested OID.
  kit::runtime::Task<GetResult> Get(std::string source, std::vector<OID> oids);
  kit::runtime::Task<Client::Reply> Walk(OID oid, Collector collect);

  // OID to origin of every watched object.
  std::map<std::string, std::string> Inspect() const;

  const std::string Name;
  const metrics::SnmpDeviceMetrics Metrics;
  const std::shared_ptr<metrics::PollingMetrics> PollingMetrics;

 private:
  std::map<OID, Handle> objects_;
  std::shared_ptr<snmp::Client> client_;
  mutable std::mutex mutex_;
  logger::Logger logger_;
  kit::runtime::Context context_;
  const kit::runtime::Clock* clock_;
};

std::shared_ptr<Device> NewDevice(kit::runtime::Context context,
                                  std::shared_ptr<snmp::Client> client, std::string name,
                                  metrics::SnmpDeviceMetrics metrics,
                                  std::shared_ptr<metrics::PollingMetrics> pollingMetrics,
                                  logger::Logger log,
                                  const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::snmp
