#pragma once

#include <string>

#include "config/device_override.h"
#include "config/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// One entry of a devices document.
struct DeviceEntry {
  // The entry's key.
  std::string Name;
  // The address the device is polled at.
  std::string Host;
  // The `snmp` and `gnmi` settings blocks as written (null when absent);
  // their settings are read where the device's settings are merged.
  YamlNodePtr Snmp;
  YamlNodePtr Gnmi;
  // A shared settings group of the main file.
  std::string Group;
  config::Override Override;
  std::string DeviceId;
  // The document the entry came from.
  std::string Origin;
};

// The entry's keys; Name and Origin are set by the caller.
kit::errors::Result<DeviceEntry> DecodeDevice(const YamlNode& node);

// Every key, the name included; `snmp` and `gnmi` only when present.
YamlNodePtr EncodeDevice(const DeviceEntry& device);

}  // namespace zendor::config
