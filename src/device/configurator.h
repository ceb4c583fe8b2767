#pragma once

#include <memory>
#include <vector>

#include "config/device.h"
#include "config/device_configurator.h"
#include "config/documents.h"
#include "config/main/main_config.h"

namespace zendor::device {

// The one candidate of the configuration: a device's polling override, its
// own settings, its group's shared settings, the defaults and the built-in
// fallback, merged leaf by leaf with the first non-zero value winning. Holds
// no position, so Clone gives the same configurator; safe for concurrent use
// on distinct devices.
class Configurator : public config::DeviceConfigurator,
                     public std::enable_shared_from_this<Configurator> {
 public:
  explicit Configurator(config::SettingsLayers settings) : settings_(std::move(settings)) {}

  void Advance() override {}
  // Nothing of it changes after construction, so every clone is itself.
  std::shared_ptr<config::DeviceConfigurator> Clone() const override {
    return std::const_pointer_cast<Configurator>(shared_from_this());
  }
  // A device already configured is left alone.
  void Configure(config::Device& device) const override;
  bool HasNext() const override { return false; }

 private:
  const config::SettingsLayers settings_;
};

// A configured device for every entry of every document, in order.
std::vector<std::shared_ptr<config::Device>> ConfigureDevices(
    const std::vector<std::shared_ptr<const config::DevicesDocument>>& documents,
    const config::SettingsLayers& settings);

}  // namespace zendor::device
