/*
 * Turns devices documents into configured devices by merging five settings layers per device, leaf
 * by leaf. The order is fixed: the polling override's SNMP values, the device's own settings, its
 * group's shared settings, the defaults, then the fallback. ConfigureDevices builds one shared
 * configurator and runs every entry of every document through it.
 */
#include "device/configurator.h"

namespace zendor::device {

namespace {

// The SNMP values of the polling override as a settings layer of its own.
config::Settings PollingOverrideSettings(const config::Override& override_block) {
  config::Settings settings;
  const auto& snmp = override_block.Polling.SNMP;
  // Without an SNMP polling override this layer stays empty, so it supplies no leaf.
  if (!snmp) return settings;
  config::Snmp& block = settings.Snmp.emplace();
  // The three counts are cast to int to fit the settings fields, while repetitions and timeout are
  // copied unchanged.
  if (snmp->MaxOids) block.MaxOids = static_cast<int>(*snmp->MaxOids);
  if (snmp->Retries) block.Retries = static_cast<int>(*snmp->Retries);
  if (snmp->Workers) block.Workers = static_cast<int>(*snmp->Workers);
  if (snmp->MaxRepetitions) block.MaxRepetitions = *snmp->MaxRepetitions;
  if (snmp->Timeout) block.Timeout = *snmp->Timeout;
  return settings;
}

}  // namespace

void Configurator::Configure(config::Device& device) const {
  if (device.Configured) return;
  // A group with no shared settings gets this empty layer, which leaves each leaf to the defaults
  // and the fallback.
  static const config::Settings kNone;
  auto shared = settings_.Shared.find(device.Group);
  const config::Settings& group = shared == settings_.Shared.end() ? kNone : shared->second;
  const config::Settings polling = PollingOverrideSettings(device.Override);
  device.Configure({&polling, &device.Config, &group, &settings_.Default, &settings_.Fallback});
}

std::vector<std::shared_ptr<config::Device>> ConfigureDevices(
    const std::vector<std::shared_ptr<const config::DevicesDocument>>& documents,
    const config::SettingsLayers& settings) {
  const auto configurator = std::make_shared<Configurator>(settings);
  std::vector<std::shared_ptr<config::Device>> devices;
  for (const auto& document : documents) {
    for (const auto& entry : document->Devices.Items) {
      auto device = config::SchemaDeviceToConfigDevice(*entry);
      configurator->Configure(*device);
      devices.push_back(std::move(device));
    }
  }
  return devices;
}

}  // namespace zendor::device
