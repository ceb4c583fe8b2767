#pragma once

#include <memory>
#include <string>

#include "config/address_prefix.h"
#include "lib/kit/runtime/channel.h"
#include "snmp/oid.h"

namespace zendor::config {
struct Device;
struct Cluster;
}  // namespace zendor::config

namespace zendor::disco {

// An address that gave no new device.
struct UndiscoveredDevice {
  std::string Addr;
};

// The queues a discovery's scanners share with the one reader of their
// results: configured devices found, and addresses without a new device.
using DiscoveredQueue = kit::runtime::Channel<std::shared_ptr<config::Device>>;
using UndiscoveredQueue = kit::runtime::Channel<UndiscoveredDevice>;

// Capacity of every discovery queue.
inline constexpr std::size_t kQueueCapacity = 100;

// One range of a cluster to walk.
struct Prefix {
  std::shared_ptr<const config::Cluster> cluster;
  config::AddressPrefix prefix;
};

// One address to probe.
struct Request {
  std::shared_ptr<const config::Cluster> cluster;
  std::string addr;
};

// A probe's answer: sysName.0 and sysObjectID.0.
struct Result {
  std::string Name;
  snmp::OID OID;
};

}  // namespace zendor::disco
