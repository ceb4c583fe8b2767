#pragma once

#include <optional>
#include <string>

#include "config/device_override.h"
#include "config/settings.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// One entry of a devices document.
struct DeviceEntry {
  // The entry's key.
  std::string Name;
  // The address the device is polled at.
  std::string Host;
  // The `snmp` and `gnmi` settings blocks, decoded with the document;
  // absent when not given.
  std::optional<config::Snmp> Snmp;
  std::optional<config::Gnmi> Gnmi;
  // The same blocks as written (null when absent), so that an entry written
  // back keeps its environment references and secrets as they were.
  YamlNodePtr SnmpNode;
  YamlNodePtr GnmiNode;
  // A shared settings group of the main file.
  std::string Group;
  config::Override Override;
  std::string DeviceId;
  // The document the entry came from.
  std::string Origin;
  // A `profile` key selects nothing (profiles match by sysObjectID); its
  // node is kept so that a name no loaded profile has can be reported.
  YamlNodePtr ProfileNode;
  // The `host` value as written, so that a port written into it can be
  // reported where it is.
  YamlNodePtr HostNode;
  // The `group` value as written, so that a group the main file does not
  // have can be reported where it is named.
  YamlNodePtr GroupNode;
  // The `id` value as written, so that an id that is not a decimal number or
  // that another entry has too can be reported where it is.
  YamlNodePtr IdNode;
};

// The entry's keys; Name and Origin are set by the caller. An error in the
// `snmp` or `gnmi` block reads "<key> at <line>:<column>: <error>".
kit::errors::Result<DeviceEntry> DecodeDevice(const YamlNode& node);

// Every key, the name included; `snmp` and `gnmi` only when present.
YamlNodePtr EncodeDevice(const DeviceEntry& device);

}  // namespace zendor::config
