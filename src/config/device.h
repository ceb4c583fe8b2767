#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/device_entry.h"
#include "config/device_override.h"
#include "config/gnmi_target_option.h"
#include "config/settings.h"
#include "config/snmp_client/config.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// The labels of a device's metric sets.
struct DeviceDescriptor {
  std::string Name;
  std::string Host;
  std::string DeviceId;
};

// What the configuration knows about one monitored device: plain values,
// compared by content. Shared by the registry, the device and its tasks;
// read-only after Configure, apart from Override.
struct Device {
  std::string Name;
  std::string Host;
  // The shared settings group of the main file; may be empty.
  std::string Group;
  // Empty until known.
  std::string SysObjectId;
  std::string DeviceId;
  // Before Configure the device's own blocks, afterwards the merged block.
  Settings Config;
  config::Override Override;
  bool Configured = false;

  bool operator==(const Device&) const = default;

  // Config becomes CreateWith(layers).
  void Configure(const std::vector<const Settings*>& layers);

  // The following need merged settings.

  // Client settings from the snmp block; for version 3 the security
  // record's error is the only failure.
  kit::errors::Result<config::snmp_client::Config> SnmpClientConfig() const;
  // Name, address, username, password, timeout, insecure; certificate and
  // key when both are given; skip-verify.
  std::vector<GnmiTargetOption> GnmiClientConfig() const;
  DeviceDescriptor Descriptor() const;
};

// A device from an entry of a devices document, with the entry's snmp and
// gnmi blocks as its settings.
std::shared_ptr<Device> SchemaDeviceToConfigDevice(const DeviceEntry& entry);

}  // namespace zendor::config
