#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/parsed_oid.h"
#include "lib/kit/errors/error.h"

namespace gnmi {
class SubscribeResponse;
}

namespace zendor::common {

// The recorded data of one device. The lists are shared, unchanged, by every
// replayer of the device.
struct DeviceSimulatedData {
  // Sorted in numeric OID order; never null.
  std::shared_ptr<const ParsedOIDs> Snmp = std::make_shared<const ParsedOIDs>();
  // Recorded responses by subscription path (messages of the protocol's
  // generated ::gnmi, not of the collector's zendor::gnmi).
  std::map<std::string, std::vector<std::shared_ptr<const ::gnmi::SubscribeResponse>>> Gnmi;
  // Why the device's SNMP recording could not be loaded, naming its file;
  // Snmp is then empty.
  kit::errors::Error SnmpError;

  bool IsEmpty() const { return Snmp->empty() && Gnmi.empty(); }
};

// Recorded data by device name.
class SimulatedData {
 public:
  // The device's data, or null.
  const DeviceSimulatedData* Get(const std::string& name) const;
  void Set(const std::string& name, DeviceSimulatedData data);
  bool NotEmpty() const { return !data_.empty(); }
  std::size_t Len() const { return data_.size(); }

 private:
  std::map<std::string, DeviceSimulatedData> data_;
};

SimulatedData NewSimulatedData();

}  // namespace zendor::common
