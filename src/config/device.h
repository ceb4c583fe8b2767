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
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::config {

// The labels of a device's metric sets.
struct DeviceDescriptor {
  std::string Name;
  std::string Host;
  std::string DeviceId;
};

// The plain values of a device's configuration: copying them copies the whole
// configuration, whatever fields it gains.
struct DeviceFields {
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

  bool operator==(const DeviceFields&) const = default;
};

// What the configuration knows about one monitored device. Shared by the
// registry, the device and its tasks; read-only after Configure, apart from
// the added signal and Override. Not copyable: each device has its own
// added signal from the moment it is made.
class Device : public DeviceFields {
 public:
  Device() = default;
  // A new device, not yet added, with a copy of fields.
  explicit Device(const DeviceFields& fields) : DeviceFields(fields) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Config becomes CreateWith(layers).
  void Configure(const std::vector<const Settings*>& layers);

  // True once the registry has added the device; false when ctx ends first.
  kit::runtime::Task<bool> WaitUntilAdded(kit::runtime::Context ctx) const;
  // Called once, by the registry, after the device is registered and started.
  void MarkAdded() const;

  // The following need merged settings.

  // Client settings from the snmp block; for version 3 the security
  // record's error is the only failure.
  kit::errors::Result<snmp::client_config::Config> SnmpClientConfig() const;
  // Name, address, username, password, timeout, insecure; certificate and
  // key when both are given; skip-verify.
  std::vector<GnmiTargetOption> GnmiClientConfig() const;
  DeviceDescriptor Descriptor() const;
  // Every field compared by content; the added signals are left out.
  bool HasSameConfig(const Device& other) const;

 private:
  kit::runtime::Signal added_;
};

// A device from an entry of a devices document, with the entry's snmp and
// gnmi blocks as its settings.
std::shared_ptr<Device> SchemaDeviceToConfigDevice(const DeviceEntry& entry);

}  // namespace zendor::config
