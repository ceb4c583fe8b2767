/*
 * Builds a device's client settings from its merged configuration. Configure replaces Config with
 * the merge of the given layers and sets Configured. After that, SnmpClientConfig and
 * GnmiClientConfig read the snmp and gnmi blocks together with Host. SchemaDeviceToConfigDevice
 * makes a shared Device from a devices-document entry, and its Config holds only the entry's own
 * blocks.
 */
#include "config/device.h"

#include "lib/kit/netaddr/host_port.h"

namespace zendor::config {

namespace errors = kit::errors;

void Device::Configure(const std::vector<const Settings*>& layers) {
  Config = CreateWith(layers);
  Configured = true;
}

errors::Result<config::snmp_client::Config> Device::SnmpClientConfig() const {
  // The merged settings must hold an snmp block, because it is dereferenced here without a check.
  const Snmp& snmp = *Config.Snmp;
  zendor::config::snmp_client::Config settings;
  settings.Version = snmp.ClientSNMPVersion();
  settings.Host = Host;
  settings.Port = snmp.Port;
  settings.Transport = snmp.Transport.Name;
  settings.CredentialName = snmp.CredentialName;
  settings.Timeout = snmp.Timeout;
  settings.Retries = snmp.Retries;
  settings.Workers = snmp.Workers;
  settings.MaxOids = snmp.MaxOids;
  settings.MaxRepetitions = snmp.MaxRepetitions;
  settings.NonRepeaters = snmp.NonRepeaters;
  // Version 3 uses the security record instead of a community. If that record fails, its error is
  // the whole result and no partial settings are returned.
  if (snmp.Version == Version::V3) {
    auto security = snmp.Security();
    if (!security) return tl::unexpected(security.error());
    settings.Security = std::move(*security);
  } else {
    // Every other version needs a community in the block, and it is dereferenced without a check.
    settings.Community = *snmp.Community;
  }
  return settings;
}

std::vector<GnmiTargetOption> Device::GnmiClientConfig() const {
  const Gnmi& gnmi = *Config.Gnmi;
  std::vector<GnmiTargetOption> options = {
      TargetName{"zendor"},
      TargetAddress{kit::netaddr::JoinHostPort(Host, gnmi.Port)},
      TargetUsername{gnmi.Username},
      TargetPassword{gnmi.Password},
      TargetTimeout{gnmi.Timeout},
      TargetInsecure{gnmi.Insecure},
  };
  // Certificate and key are added only as a pair. Skip-verify is added whenever a TLS block
  // exists, even when neither file is given.
  if (gnmi.TLS) {
    if (!gnmi.TLS->Certificate.empty() && !gnmi.TLS->PrivateKey.empty()) {
      options.push_back(TargetTLSCert{gnmi.TLS->Certificate});
      options.push_back(TargetTLSKey{gnmi.TLS->PrivateKey});
    }
    options.push_back(TargetSkipVerify{gnmi.TLS->SkipVerify});
  }
  return options;
}

DeviceDescriptor Device::Descriptor() const { return {Name, Host, DeviceId}; }

std::shared_ptr<Device> SchemaDeviceToConfigDevice(const DeviceEntry& entry) {
  auto device = std::make_shared<Device>();
  device->Name = entry.Name;
  device->Host = entry.Host;
  device->Group = entry.Group;
  device->DeviceId = entry.DeviceId;
  device->Config.Snmp = entry.Snmp;
  device->Config.Gnmi = entry.Gnmi;
  device->Override = entry.Override;
  // Records the entry's document as the override's origin, so that later warnings about names can
  // say where the override came from.
  device->Override.Places.Origin = entry.Origin;
  return device;
}

}  // namespace zendor::config
