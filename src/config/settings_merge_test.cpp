/*
 * Tests that Settings layers merge field by field and that a configured device yields the expected
 * client configurations. Read decodes YAML into Settings and Fallback gathers the built-in blocks.
 * Each merge case stacks polling override, device, shared group, default block and fallback, in
 * that order. Configured decodes a device entry, gives it a fixed name and host, and configures it
 * from its own settings over the fallback.
 */
#include <gtest/gtest.h>

#include "config/device.h"
#include "config/settings.h"
#include "config/yaml/yaml_parse.h"

namespace zendor::config {
namespace {

using namespace std::chrono_literals;
using kit::secret::Secret;

// A failed EXPECT marks the test failed but still returns the partly filled settings, so the case
// runs on.
Settings Read(std::string_view text) {
  Settings settings;
  auto root = ParseYaml(text);
  EXPECT_TRUE(root && *root);
  auto err = DecodeInto(**root, settings);
  EXPECT_FALSE(err) << err.Message();
  return settings;
}

Settings Fallback() {
  return Settings{DefaultPingSettings(), DefaultSnmpSettings(), DefaultGnmiSettings(),
                  DefaultLegacyMetadataSettings()};
}

TEST(SettingsMergeTest, LayersLeafByLeaf) {
  struct Case {
    std::string name;
    std::string polling, device, shared, default_layer;
    std::function<void(const Settings&)> check;
  };
  const std::vector<Case> cases = {
      {"device and group over fallback", "", "snmp: {timeout: 5s}", "snmp: {retries: 3}", "{}",
       [](const Settings& s) {
         // The timeout comes from the device layer and retries from the shared group. Port 161,
         // "udp", the community and MaxOids 10 all come from the fallback.
         EXPECT_EQ(s.Snmp->Timeout, 5s);
         EXPECT_EQ(s.Snmp->Retries, 3);
         EXPECT_EQ(s.Snmp->Port, 161);
         EXPECT_EQ(s.Snmp->Transport.Name, "udp");
         EXPECT_EQ(s.Snmp->Community->Value(), "quorlt");
         EXPECT_EQ(s.Snmp->MaxOids, 10);
       }},
      {"polling override wins", "snmp: {retries: 9}", "snmp: {retries: 4}", "", "",
       [](const Settings& s) { EXPECT_EQ(s.Snmp->Retries, 9); }},
      {"tri-state false switches off", "", "snmp: {enabled: false}", "", "",
       [](const Settings& s) { EXPECT_FALSE(s.Snmp->IsEnabled()); }},
      {"plain false and zero hide nothing", "", "gnmi: {insecure: false, timeout: 0s}", "",
       "gnmi: {insecure: true}",
       [](const Settings& s) {
         // The device's false and 0s are zero values, which do not hide lower layers. The default
         // layer's true wins, and the timeout falls through to the fallback's 2s.
         EXPECT_TRUE(s.Gnmi->Insecure);
         EXPECT_EQ(s.Gnmi->Timeout, 2s);
       }},
      {"records merge per field", "", "snmp: {authentication: {protocol: sha}}", "",
       "snmp: {authentication: {protocol: md5, password: secret}}",
       [](const Settings& s) {
         // The authentication record merges per field: protocol sha from the device, password from
         // the default layer.
         EXPECT_EQ(s.Snmp->Authentication->Protocol, snmplib::AuthProtocol::SHA);
         EXPECT_EQ(s.Snmp->Authentication->Password.Value(), "secret");
       }},
      {"community from the default layer", "", "", "", "snmp: {community: mine}",
       [](const Settings& s) { EXPECT_EQ(s.Snmp->Community->Value(), "mine"); }},
      {"absent parts are made empty", "", "", "", "",
       [](const Settings& s) {
         // With every layer empty, the optional parts come back present but equal to their empty
         // values.
         EXPECT_EQ(s.Snmp->Username, Secret());
         EXPECT_EQ(s.Snmp->ContextName, Secret());
         EXPECT_EQ(s.Snmp->Authentication, Authentication{});
         EXPECT_EQ(s.Snmp->Privacy, Privacy{});
         EXPECT_EQ(s.Gnmi->TLS, TLS{});
         // Enabled is True from the fallback, while Standalone stays Unset and so reads as off.
         EXPECT_TRUE(s.LegacyMetadata->IsEnabled());
         EXPECT_FALSE(s.LegacyMetadata->IsStandaloneEnabled());
         EXPECT_EQ(s.Ping, DefaultPingSettings());
       }},
  };
  // Each case reads fresh layers, so no case sees another's values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty string is read as the empty mapping "{}", which sets nothing.
    Settings polling = Read(c.polling.empty() ? "{}" : c.polling);
    Settings device = Read(c.device.empty() ? "{}" : c.device);
    Settings shared = Read(c.shared.empty() ? "{}" : c.shared);
    Settings default_layer = Read(c.default_layer.empty() ? "{}" : c.default_layer);
    Settings fallback = Fallback();
    // An empty shared layer is passed as null, exercising CreateWith's null-layer path. The
    // polling layer is first, so it wins.
    c.check(CreateWith({&polling, &device, c.shared.empty() ? nullptr : &shared, &default_layer,
                        &fallback}));
  }
}

TEST(SettingsMergeTest, ResultSharesNothingWithLayers) {
  Settings device = Read("snmp: {community: a}");
  Settings fallback = Fallback();
  Settings merged = CreateWith({&device, &fallback});
  // Changing the layer after the merge must leave merged's community "a".
  device.Snmp->Community = Secret("changed");
  EXPECT_EQ(merged.Snmp->Community->Value(), "a");
}

std::shared_ptr<Device> Configured(std::string_view entry_settings) {
  auto root = ParseYaml(entry_settings);
  EXPECT_TRUE(root && *root);
  auto entry = DecodeDevice(**root);
  EXPECT_TRUE(entry) << entry.error().Message();
  entry->Name = "r1";
  entry->Host = "192.0.2.1";
  auto device = SchemaDeviceToConfigDevice(*entry);
  // The device's own settings are copied into a local layer placed above the fallback.
  Settings own = device->Config;
  Settings fallback = Fallback();
  device->Configure({&own, &fallback});
  return device;
}

TEST(DeviceTest, ClientConfigs) {
  // Only the gNMI port is written, so every SNMP value comes from the fallback: V2c, the fallback
  // community, no security, one worker.
  auto v2 = Configured("gnmi: {port: \"57400\"}");
  auto snmp = v2->SnmpClientConfig();
  ASSERT_TRUE(snmp);
  EXPECT_EQ(snmp->Version, snmplib::Version::V2c);
  EXPECT_EQ(snmp->Host, "192.0.2.1");
  EXPECT_EQ(snmp->Community.Value(), "quorlt");
  EXPECT_FALSE(snmp->Security);
  EXPECT_EQ(snmp->Workers, 1);

  auto options = v2->GnmiClientConfig();
  // Seven options without TLS; the TLS device at 467 yields nine.
  ASSERT_EQ(options.size(), 7u);
  GnmiTarget target;
  target.Address = "other:1";
  // The target already holds "other:1", and applying the address option appends the device address
  // after a comma.
  for (const auto& option : options) ApplyGnmiTargetOption(option, target);
  EXPECT_EQ(target.Name, "zendor");
  EXPECT_EQ(target.Address, "other:1,192.0.2.1:57400");
  EXPECT_FALSE(target.SkipVerify);
  EXPECT_TRUE(std::holds_alternative<TargetSkipVerify>(options.back()));
  // With no port written, option 1 holds the host followed by a bare colon.
  EXPECT_EQ(std::get<TargetAddress>(Configured("{}")->GnmiClientConfig()[1]).Value,
            "192.0.2.1:");
  // An IPv6 host is bracketed, whether or not it was written so.
  for (std::string host : {"::1", "[::1]"}) {
    // The host is set directly on the configured device, and both written forms give the same
    // bracketed address.
    v2->Host = host;
    EXPECT_EQ(std::get<TargetAddress>(v2->GnmiClientConfig()[1]).Value, "[::1]:57400") << host;
  }

  auto tls = Configured("gnmi: {tls: {certificate: c, privateKey: k, skipVerify: true}}");
  EXPECT_EQ(tls->GnmiClientConfig().size(), 9u);

  // A v3 block with a username gets security, and its community is empty even though the fallback
  // supplies one.
  auto v3 = Configured("snmp: {version: v3, username: ops}")->SnmpClientConfig();
  ASSERT_TRUE(v3);
  EXPECT_EQ(v3->Version, snmplib::Version::V3);
  ASSERT_TRUE(v3->Security);
  EXPECT_EQ(v3->Security->Username, "ops");
  EXPECT_EQ(v3->Community, Secret());
}

TEST(DeviceTest, SameConfigAndAddedSignal) {
  auto a = Configured("snmp: {retries: 2}");
  auto b = Configured("snmp: {retries: 2}");
  // Equality covers DeviceId as well as the configuration, as the next two checks show.
  EXPECT_TRUE(*a == *b);
  b->DeviceId = "other";
  EXPECT_FALSE(*a == *b);
  EXPECT_FALSE(*a == *Configured("snmp: {retries: 3}"));
  EXPECT_EQ(a->Descriptor().Host, "192.0.2.1");
}

}  // namespace
}  // namespace zendor::config
