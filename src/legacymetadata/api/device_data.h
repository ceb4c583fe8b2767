#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "legacymetadata/api/interface_data.h"
#include "lib/kit/errors/error.h"

namespace zendor::legacymetadata::api {

// The device's system group; each JSON member is left out when empty or zero.
struct DeviceMetricsMetadata {
  std::string SysName;
  std::string SysObjectID;
  std::string SysDescr;
  std::string SysLocation;
  std::string SysContact;
  std::int64_t SysServices = 0;

  bool Empty() const { return *this == DeviceMetricsMetadata{}; }
  friend bool operator==(const DeviceMetricsMetadata&, const DeviceMetricsMetadata&) = default;
};

// ifIndex text -> interface; written with keys in ascending byte order.
using InterfaceMap = std::map<std::string, InterfaceData>;

// One device's interfaces: the upload body, or a downloaded list.
struct DeviceData {
  std::string Manufacturer;
  InterfaceMap InterfaceData;
  InterfaceMap InterfaceDataDeleted;
  std::optional<api::DeviceMetricsMetadata> DeviceMetricsMetadata;  // left out when none

  // Name index, not written: upper-cased description -> ifIndex.
  void SetInterfaceName(std::string_view name, std::uint32_t id);
  // 0 when the name is not indexed.
  std::uint32_t GetInterfaceByName(std::string_view name) const;
  std::size_t GetInterfaceCount() const { return interface_names_.size(); }

  friend bool operator==(const DeviceData&, const DeviceData&) = default;

 private:
  std::map<std::string, std::uint32_t> interface_names_;
};

inline DeviceData NewDeviceData() { return DeviceData{}; }

// The JSON body: "manufacturer", "interface_data", "interface_data_delete",
// then "device_metrics_metadata" when present. Text that is not valid UTF-8 is
// written with U+FFFD in place of the bad bytes.
kit::errors::Result<std::string> MarshalDeviceData(const DeviceData& data);

}  // namespace zendor::legacymetadata::api
