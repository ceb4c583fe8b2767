/*
 * Tests ReadDevice against the devices-document form of the same device and checks its errors and
 * range limits. FromJson reads a JSON device and fails the test on an error. FromYaml decodes a
 * YAML entry, names it, converts it and adds the Ping and LegacyMetadata blocks from a separate
 * settings text. The first test compares the two forms; the others compare error messages exactly,
 * check that secret-like values never appear in them, and list the members no reader asked for.
 */
#include "zendor/control_device.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/device.h"
#include "config/device_entry.h"
#include "config/settings.h"
#include "config/yaml/yaml_parse.h"
#include "zendor/json_block.h"

namespace zendor::zendor {
namespace {

// A failed read is reported and replaced by an empty device, so the comparisons that follow still
// run and fail instead of dereferencing an error.
std::shared_ptr<config::Device> FromJson(const std::string& text) {
  auto dev = ReadDevice(nlohmann::json::parse(text));
  EXPECT_TRUE(dev) << dev.error().Message();
  return dev ? *dev : std::make_shared<config::Device>();
}

// The device of a devices-document entry, with the ping and legacy metadata
// blocks of a settings block, which an entry cannot carry.
std::shared_ptr<config::Device> FromYaml(const std::string& name, const std::string& entry,
                                         const std::string& settings) {
  auto node = config::ParseYaml(entry);
  EXPECT_TRUE(node && *node);
  auto decoded = config::DecodeDevice(**node);
  EXPECT_TRUE(decoded) << decoded.error().Message();
  if (!decoded) return std::make_shared<config::Device>();
  // The entry has no name key; the caller passes the name the JSON read, so names cannot make the
  // comparison fail.
  decoded->Name = name;
  auto dev = config::SchemaDeviceToConfigDevice(*decoded);
  // An empty settings text means the device keeps the Ping and LegacyMetadata the entry conversion
  // gave it.
  if (settings.empty()) return dev;
  auto settings_node = config::ParseYaml(settings);
  EXPECT_TRUE(settings_node && *settings_node);
  config::Settings block;
  auto err = config::DecodeInto(**settings_node, block);
  EXPECT_FALSE(err) << err.Message();
  // Only Ping and LegacyMetadata are copied from the decoded block; the rest of the settings text
  // is not used.
  dev->Config.Ping = block.Ping;
  dev->Config.LegacyMetadata = block.LegacyMetadata;
  return dev;
}

// Each JSON device must equal the device built from its YAML entry, so JSON keys in any case reach
// the same fields as the YAML ones. Durations are whole nanoseconds in JSON and duration texts in
// YAML: 2500000000 is 2.5s and 300000000000 is 5m. Override intervals are texts in both forms.
TEST(ControlDeviceTest, SettingsBlockReadsAsItsDevicesDocumentEntry) {
  const struct {
    std::string name, json, entry, settings;
  } cases[] = {
      {"v2c with every block and intervals",
       R"({"Name":"r1","Host":"192.0.2.1","Group":"core","DeviceId":"d-1","Config":{
           "Snmp":{"Version":"v2c","Port":1161,"Transport":"TCP","Timeout":2500000000,
                   "Retries":3,"Workers":4,"Community":"s3cret","ContextName":"ctx",
                   "CredentialName":"lab","MaxOids":20,"MaxRepetitions":30,"NonRepeaters":1,
                   "Enabled":true},
           "Gnmi":{"Port":"57400","Username":"admin","Password":"gpass","Timeout":10000000000,
                   "Insecure":true,"Enabled":true,
                   "TLS":{"Certificate":"/c.pem","PrivateKey":"/k.pem","SkipVerify":true}},
           "Ping":{"Socket":"raw","Count":3,"Interval":100000000,"Timeout":1000000000},
           "LegacyMetadata":{"Enabled":true,"Standalone":false,"PollingInterval":300000000000,
                             "ForceHuawei16BitFix":true,"CopyInterfaceMetadataLogical":true,
                             "InterfaceMetadataComparison":"name"}},
         "Override":{"Reports":{"interfaces":{"Change":{"Interval":{"Snmp":"30s","Gnmi":"1m"}}}},
                     "Polling":{"SNMP":{"Timeout":3000000000}}},
         "Configured":false})",
       R"(host: 192.0.2.1
group: core
id: d-1
snmp: {version: v2c, port: 1161, transport: tcp, timeout: 2.5s, retries: 3, workers: 4,
       community: s3cret, contextName: ctx, credentialname: lab, maxOids: 20,
       maxRepetitions: 30, nonRepeaters: 1, enabled: true}
gnmi: {port: "57400", username: admin, password: gpass, timeout: 10s, insecure: true,
       enabled: true, tls: {certificate: /c.pem, privateKey: /k.pem, skipVerify: true}}
override:
  reports: {interfaces: {change: {interval: {snmp: 30s, gnmi: 1m}}}}
  polling: {snmp: {timeout: 3s}}
)",
       R"(ping: {socket: raw, count: 3, interval: 100ms, timeout: 1s}
legacy_metadata: {enabled: true, standalone: false, polling-interval: 5m,
                  force_huawei_16bit_fix: true, copy_interface_metadata_logical: true,
                  interface_metadata_comparison: name}
)"},
      {"v3 with keys in any case, unknown keys and a protocol by code",
       R"({"name":"r2","HOST":"192.0.2.2","extra":1,"config":{"nope":{},
           "snmp":{"version":"V3","USERNAME":"ops","unknown":"x","contextname":"c2",
                   "authentication":{"protocol":"SHA256","password":"apass"},
                   "Privacy":{"PROTOCOL":7,"Password":"ppass"}}}})",
       R"(host: 192.0.2.2
snmp: {version: v3, username: ops, contextName: c2,
       authentication: {protocol: sha256, password: apass},
       privacy: {protocol: aes256c, password: ppass}}
)",
       ""},
  };
  // The second case mixes letter cases, keys no reader knows (extra, nope, unknown) and a privacy
  // protocol given by number; the unknown keys must be ignored, not turned into errors.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FromJson(c.json);
    auto want = FromYaml(got->Name, c.entry, c.settings);
    // Config is compared alone first, so a settings difference shows as its own failure before the
    // whole-device comparison.
    EXPECT_TRUE(got->Config == want->Config);
    EXPECT_TRUE(*got == *want);
  }
}

// Value() must return the text with its ${env:...} reference intact; Configured set to true by the
// JSON is checked alongside.
TEST(ControlDeviceTest, SecretsKeepEnvironmentReferencesAsWritten) {
  // Never expanded, even for a variable that is not set.
  auto dev = FromJson(
      R"({"Name":"e","Configured":true,
          "Config":{"Snmp":{"Community":"${env:ZENDOR_UNSET_COMMUNITY}"}}})");
  ASSERT_TRUE(dev->Config.Snmp && dev->Config.Snmp->Community);
  EXPECT_EQ(dev->Config.Snmp->Community->Value(), "${env:ZENDOR_UNSET_COMMUNITY}");
  EXPECT_TRUE(dev->Configured);
}

// Each bad value must fail with exactly the given message, which names the key path. Values such
// as topsecret sit where a secret would, and the message must not contain them. Two forms appear:
// text, enumeration and interval reads put the path first, while a type mismatch ends with "into"
// and the path.
TEST(ControlDeviceTest, WrongTypesNameTheKeyAndNeverTheValue) {
  const struct {
    std::string json, error;
  } cases[] = {
      {R"({"Config":{"Snmp":{"Community":12345}}})",
       "Config.Config.Snmp.Community: json: cannot read number as text"},
      {R"({"Config":{"Snmp":{"Authentication":"sha:topsecret"}}})",
       "json: cannot read string into Config.Config.Snmp.Authentication"},
      {R"({"Config":{"Gnmi":{"Password":{"clear":"topsecret"}}}})",
       "Config.Config.Gnmi.Password: json: cannot read object as text"},
      {R"({"Config":["topsecret"]})", "json: cannot read array into Config.Config"},
      {R"({"Override":["topsecret"]})", "json: cannot read array into Override"},
      {R"({"Config":{"Snmp":{"Version":2}}})",
       "Config.Config.Snmp.Version: json: cannot read number as an SNMP version"},
      {R"({"Config":{"Snmp":{"Version":"v4"}}})",
       "Config.Config.Snmp.Version: unknown SNMP version v4"},
      {R"({"Config":{"Snmp":{"Transport":"sctp"}}})",
       "Config.Config.Snmp.Transport: invalid transport: sctp"},
      {R"({"Config":{"Snmp":{"Privacy":{"Protocol":"rot13","Password":"topsecret"}}}})",
       "Config.Config.Snmp.Privacy.Protocol: invalid privacy protocol: rot13"},
      {R"({"Config":{"Snmp":{"Authentication":{"Protocol":8}}}})",
       "json: number out of range for Config.Config.Snmp.Authentication.Protocol"},
      {R"({"Config":{"Snmp":{"Port":70000}}})",
       "json: number out of range for Config.Config.Snmp.Port"},
      {R"({"Config":{"Snmp":{"MaxRepetitions":-1}}})",
       "json: number out of range for Config.Config.Snmp.MaxRepetitions"},
      {R"({"Config":{"Ping":{"Interval":"1s"}}})",
       "json: cannot read string into Config.Config.Ping.Interval"},
      {R"({"Config":{"Gnmi":{"TLS":{"SkipVerify":"yes"}}}})",
       "json: cannot read string into Config.Config.Gnmi.TLS.SkipVerify"},
      {R"({"Config":{"LegacyMetadata":{"Enabled":1}}})",
       "json: cannot read number into Config.Config.LegacyMetadata.Enabled"},
      {R"({"Configured":"yes"})", "json: cannot read string into Configured"},
      {R"({"Override":{"Polling":"abc"}})", "json: cannot read string into Override.Polling"},
      {R"({"Override":{"Polling":{"SNMP":[1]}}})",
       "json: cannot read array into Override.Polling.SNMP"},
      {R"({"Override":{"Polling":{"SNMP":{"Timeout":"1s"}}}})",
       "json: cannot read string into Override.Polling.SNMP.Timeout"},
      {R"({"Override":{"Polling":{"SNMP":{"MaxRepetitions":-1}}}})",
       "json: number out of range for Override.Polling.SNMP.MaxRepetitions"},
      {R"({"Override":{"Template":1}})", "json: cannot read number into Override.Template"},
      {R"({"Override":{"Reports":[]}})", "json: cannot read array into Override.Reports"},
      {R"({"Override":{"Reports":{"r":"x"}}})",
       "json: cannot read string into Override.Reports.r"},
      {R"({"Override":{"Reports":{"r":{"Enable":"yes"}}}})",
       "json: cannot read string into Override.Reports.r.Enable"},
      {R"({"Override":{"Reports":{"r":{"Change":1}}}})",
       "json: cannot read number into Override.Reports.r.Change"},
      {R"({"Override":{"Reports":{"r":{"Change":{"Interval":[1]}}}}})",
       "json: cannot read array into Override.Reports.r.Change.Interval"},
      {R"({"Override":{"Reports":{"r":{"Change":{"Interval":{"Snmp":1}}}}}})",
       "Override.Reports.r.Change.Interval.Snmp: json: cannot read number as an interval"},
      {R"({"Override":{"Reports":{"r":{"Change":{"Metrics":{"m":true}}}}}})",
       "json: cannot read boolean into Override.Reports.r.Change.Metrics.m"},
      {R"({"Override":{"Reports":{"r":{"Change":{"Metrics":{"m":{"Enabled":"no"}}}}}}})",
       "json: cannot read string into Override.Reports.r.Change.Metrics.m.Enabled"},
      {R"({"Override":{"Reports":{"r":{"Change":{"InterfaceFilter":{"f":[1]}}}}}})",
       "json: cannot read number into Override.Reports.r.Change.InterfaceFilter.f"},
      {R"({"Override":{"Reports":{"r":{"Change":{"PollingInterval":{"p":{}}}}}}})",
       "json: cannot read object into Override.Reports.r.Change.PollingInterval.p"},
  };
  // ASSERT stops at the first case that reads without error, since dev.error() would then be
  // invalid.
  for (const auto& c : cases) {
    auto dev = ReadDevice(nlohmann::json::parse(c.json));
    ASSERT_FALSE(dev) << c.json;
    EXPECT_EQ(dev.error().Message(), c.error) << c.json;
    // npos means the secret-like text is absent from the message.
    EXPECT_EQ(dev.error().Message().find("topsecret"), std::string::npos) << c.json;
  }
}

// The ranges of the devices documents hold for control requests too; 0 stays
// "unset" where the settings make it so.
TEST(ControlDeviceTest, ValuesOutOfRangeNameTheKeyPath) {
  // Each case gives a value and the exact error, or an empty error when the value must be
  // accepted. 3600000000000 ns is 1h0m0s and Workers 64 are both accepted, so those upper bounds
  // are inclusive. Timeout 0 passes despite the 10ms floor, while -1 prints as -1ns and the
  // largest int64 as 2562047h47m16.854775807s.
  const struct {
    std::string json, error;  // error empty: accepted
  } cases[] = {
      {R"({"Config":{"Snmp":{"Timeout":9223372036854775807}}})",
       "Config.Config.Snmp.Timeout: 2562047h47m16.854775807s is out of range [10ms, 1h0m0s]"},
      {R"({"Config":{"Snmp":{"Timeout":-1}}})",
       "Config.Config.Snmp.Timeout: -1ns is out of range [10ms, 1h0m0s]"},
      {R"({"Config":{"Snmp":{"Timeout":0}}})", ""},
      {R"({"Config":{"Snmp":{"Timeout":3600000000000}}})", ""},
      {R"({"Config":{"Snmp":{"Retries":-1}}})",
       "Config.Config.Snmp.Retries: -1 is out of range [0, 10]"},
      {R"({"Config":{"Snmp":{"MaxOids":-1}}})",
       "Config.Config.Snmp.MaxOids: -1 is out of range [2, 128]"},
      {R"({"Config":{"Snmp":{"Workers":100000}}})",
       "Config.Config.Snmp.Workers: 100000 is out of range [1, 64]"},
      {R"({"Config":{"Snmp":{"Workers":64}}})", ""},
      {R"({"Config":{"Ping":{"Interval":-1}}})",
       "Config.Config.Ping.Interval: -1ns is out of range [10ms, 1h0m0s]"},
      {R"({"Config":{"Ping":{"Count":-3}}})",
       "Config.Config.Ping.Count: -3 is out of range [1, 100]"},
      {R"({"Config":{"Gnmi":{"Timeout":-5}}})",
       "Config.Config.Gnmi.Timeout: -5ns is out of range [10ms, 1h0m0s]"},
      {R"({"Override":{"Polling":{"SNMP":{"Workers":-5}}}})",
       "Override.Polling.SNMP.Workers: -5 is out of range [1, 64]"},
      {R"({"Override":{"Polling":{"SNMP":{"Timeout":-2562047}}}})",
       "Override.Polling.SNMP.Timeout: -2.562047ms is out of range [10ms, 1h0m0s]"},
      {R"({"Override":{"Polling":{"SNMP":{"Retries":11}}}})",
       "Override.Polling.SNMP.Retries: 11 is out of range [0, 10]"},
      {R"({"Override":{"Reports":{"r":{"Change":{"Interval":{"Snmp":"-5s"}}}}}})",
       "Override.Reports.r.Change.Interval.Snmp: interval: -5s is out of range [1s, 24h0m0s]"},
  };
  for (const auto& c : cases) {
    auto dev = ReadDevice(nlohmann::json::parse(c.json));
    // A read that succeeds yields the empty string, matching the accepted cases. Override SNMP
    // Timeout -2562047 ns prints as -2.562047ms and is held to the same [10ms, 1h0m0s] range as
    // the settings block's Timeout.
    EXPECT_EQ(dev ? "" : dev.error().Message(), c.error) << c.json;
  }
}

// The members no reader asks for are found by their key path, in any letter
// case, with the nearest name the reader knows; members read are not named.
TEST(ReadDeviceTest, MembersNotReadAreFoundWithTheNearestName) {
  // Keys are written wrong on purpose: Prot beside port, Id, enable under a metric and Chnage
  // under a report. name, HOST, port, count and interval are read through case-insensitive
  // matching and must not be listed.
  const nlohmann::json value = nlohmann::json::parse(R"({
    "name": "r1", "HOST": "127.0.0.1", "Id": "7",
    "Config": {"Snmp": {"Prot": 16161, "port": 161, "Timeout": 1000000000},
               "Ping": {"count": 2, "interval": 1000000000}},
    "Override": {"Reports": {"system": {"Enable": false, "Chnage": {}},
                             "ifaces": {"Change": {"Metrics": {"in_octets": {"enable": false}}}}},
                 "RunOnlyListedReports": true}})");
  // The trace lives across ReadDevice, as in ReadRequest, so its Unknown sees the reads the
  // readers made.
  MemberTrace trace;
  auto dev = ReadDevice(value);
  ASSERT_TRUE(dev) << dev.error().Message();
  std::vector<std::pair<std::string, std::string>> found;
  // The expected paths are in sorted key order. Id has an empty suggestion. The report's Enable is
  // read, while the metric's enable is suggested Enabled, the name that reader asks for.
  for (const UnknownMember& unknown : trace.Unknown(value)) {
    found.emplace_back(unknown.path, unknown.suggestion);
  }
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {"Config.Snmp.Prot", "Port"},
                       {"Id", ""},
                       {"Override.Reports.ifaces.Change.Metrics.in_octets.enable", "Enabled"},
                       {"Override.Reports.system.Chnage", "Change"}}));
  // Port holds 161 from port, so the misspelt Prot with 16161 was left unread rather than taken as
  // Port.
  EXPECT_EQ((*dev)->Config.Snmp->Port, 161);
}

}  // namespace
}  // namespace zendor::zendor
