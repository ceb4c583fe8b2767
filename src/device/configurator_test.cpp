/*
 * Checks the configurator's layer merge against fixed layers: defaults, one shared group named
 * core, and a fallback. A table of cases traces which layer supplies each SNMP leaf. Another test
 * checks that a configured device is left untouched and that the configurator clones to itself. A
 * last test checks that ConfigureDevices keeps document and entry order.
 */
#include "device/configurator.h"

#include <gtest/gtest.h>

namespace zendor::device {
namespace {

using namespace std::chrono_literals;

config::Settings Snmp(int retries, int workers, std::chrono::nanoseconds timeout, int maxOids) {
  config::Settings settings;
  settings.Snmp.emplace();
  settings.Snmp->Retries = retries;
  settings.Snmp->Workers = workers;
  settings.Snmp->Timeout = timeout;
  settings.Snmp->MaxOids = maxOids;
  return settings;
}

config::SNMPPollingOverride Retries(int64_t retries) {
  config::SNMPPollingOverride polling;
  polling.Retries = retries;
  return polling;
}

// Zero means unset at every layer. Default gives workers 4 and maxOids 30, core gives retries 2
// and timeout 5s, and the fallback gives every leaf.
config::SettingsLayers Layers() {
  config::SettingsLayers layers;
  layers.Default = Snmp(0, 4, 0s, 30);
  layers.Shared["core"] = Snmp(2, 0, 5s, 0);
  layers.Fallback = Snmp(1, 10, 3s, 60);
  return layers;
}

TEST(ConfiguratorTest, LayersMergeFirstNonZeroWins) {
  struct Case {
    std::string name;
    std::string group;
    config::Settings own;
    std::optional<config::SNMPPollingOverride> polling;
    int retries, workers;
    std::chrono::nanoseconds timeout;
    int maxOids;
  };
  // First case: own maxOids 20 beats default 30, retries 2 and timeout 5s come from core, and
  // workers 4 from default. Second: edge has no shared layer, so retries 1 and timeout 3s fall to
  // the fallback. Third: override retries 9 beats own 7.
  const std::vector<Case> cases = {
      {"device over group over default", "core", Snmp(0, 0, 0s, 20), std::nullopt, 2, 4, 5s, 20},
      {"group without shared settings", "edge", Snmp(0, 0, 0s, 0), std::nullopt, 1, 4, 3s, 30},
      {"polling override wins", "core", Snmp(7, 0, 0s, 0),
       Retries(9), 9, 4, 5s, 30},
  };
  auto configurator = std::make_shared<Configurator>(Layers());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Device device;
    device.Group = c.group;
    device.Config = c.own;
    device.Override.Polling.SNMP = c.polling;
    configurator->Configure(device);
    ASSERT_TRUE(device.Configured);
    EXPECT_EQ(device.Config.Snmp->Retries, c.retries);
    EXPECT_EQ(device.Config.Snmp->Workers, c.workers);
    EXPECT_EQ(device.Config.Snmp->Timeout, c.timeout);
    EXPECT_EQ(device.Config.Snmp->MaxOids, c.maxOids);
    // No layer here sets these blocks, yet configuring must leave each of them present.
    EXPECT_TRUE(device.Config.Ping && device.Config.Gnmi && device.Config.LegacyMetadata);
  }
}

TEST(ConfiguratorTest, ConfiguredDeviceIsLeftAlone) {
  auto configurator = std::make_shared<Configurator>(Layers());
  config::Device device;
  device.Config = Snmp(3, 0, 0s, 0);
  device.Configured = true;
  configurator->Configure(device);
  // Workers stay 0 and ping stays unset, showing that no layer was merged in.
  EXPECT_EQ(device.Config.Snmp->Workers, 0);
  EXPECT_FALSE(device.Config.Ping);

  EXPECT_FALSE(configurator->HasNext());
  EXPECT_EQ(configurator->Clone().get(), configurator.get());
}

TEST(ConfiguratorTest, ConfigureDevicesKeepsDocumentOrder) {
  auto document = [](std::vector<std::string> names) {
    auto doc = std::make_shared<config::DevicesDocument>();
    for (const std::string& name : names) {
      auto entry = std::make_shared<config::DeviceEntry>();
      entry->Name = name;
      entry->Host = name + ".lab";
      entry->Group = "core";
      entry->DeviceId = "id-" + name;
      entry->Snmp = config::Snmp{};
      entry->Snmp->Retries = 5;
      doc->Devices.Items.push_back(entry);
    }
    return std::shared_ptr<const config::DevicesDocument>(doc);
  };
  // Each entry's own retries 5 beats core's 2, while timeout 5s still comes from the core group.
  auto devices = ConfigureDevices({document({"a", "b"}), document({"c"})}, Layers());
  ASSERT_EQ(devices.size(), 3u);
  std::vector<std::string> names;
  for (const auto& device : devices) {
    names.push_back(device->Name);
    EXPECT_TRUE(device->Configured);
    EXPECT_EQ(device->Config.Snmp->Retries, 5);
    EXPECT_EQ(device->Config.Snmp->Timeout, 5s);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  // The device id passes through conversion although it plays no part in the merge.
  EXPECT_EQ(devices[2]->DeviceId, "id-c");
}

}  // namespace
}  // namespace zendor::device
