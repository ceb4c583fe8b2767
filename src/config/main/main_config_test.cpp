/*
 * Tests for loading the main YAML config with LoadBytes on top of NewDefaultConfig: decoded
 * values, default handling, debug-mode export pruning, refused input and logged warnings. Tests
 * that check warnings install a CaptureWriter with SetUpProcessLogger before the call being
 * tested, parse each captured entry as JSON and filter on its "l" (level), "m" (message) and other
 * keys. The logger is process-wide, so each such test installs a fresh writer first.
 * DeviceWarningsOfScan writes a devices document into a temporary directory and runs Config::Scan
 * over it, so device-level checks run against the settings an earlier LoadBytes left in the same
 * Config. Environment variables are set through kit::env before any load that expands an
 * ${env:...} reference.
 */
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/endpoint.h"
#include "config/main/main_config.h"
#include "lib/kit/env/env.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"

namespace zendor::config {
namespace {

using namespace std::chrono_literals;

// Sets at least one value in every section, mixing YAML spellings of true (yes, on, y, t, "1") and
// compound durations such as 1m30s; the unknown top-level key is there to show that a key the
// loader does not know still lets the load succeed.
constexpr std::string_view kFullFile = R"(
config: {bundle: "${env:MAIN_TEST_BUNDLE}/b.zip", update: yes, source: local}
discovery:
  cluster:
    lab: {range: [10.0.0.0/16], exclude: [10.0.5.0/24], group: core}
  retries: 2
  timeout: 5s
  workers: 4
  persist: /var/disco
  interval: 1h
export:
  influx: {endpoint: http://db, token: t, organization: o, bucket: b, workers: 2,
           headers: {X-Key: k}}
  tarvix: {email: e, token: t, region: eu, url: "https://metrics.test/m", company_id: c, user_id: u2, workers: 3}
socket: {enabled: on, address: 127.0.0.1:9000}
default:
  ping: {socket: raw, count: 5, interval: 2s, timeout: 10s}
  snmp:
    version: V3
    port: 1161
    transport: TCP
    timeout: 1m30s
    retries: 3
    workers: 2
    community: c
    username: admin
    authentication: {protocol: SHA256, password: ap}
    privacy: {protocol: AES256C, password: pp}
    contextName: ctx
    credentialname: main
    maxOids: 20
    maxRepetitions: 30
    nonRepeaters: 1
    enabled: "False"
  gnmi:
    port: "57400"
    username: u
    password: p
    timeout: 3s
    insecure: true
    tls: {certificate: c.pem, privateKey: k.pem, skipVerify: y}
    enabled: true
  legacy_metadata:
    enabled: t
    standalone: "1"
    polling-interval: 10m
    force_huawei_16bit_fix: true
    copy_interface_metadata_logical: true
    interface_metadata_comparison: name
shared:
  core: {snmp: {retries: 7}}
telemetry: {enabled: true, token: x}
control_endpoint: {address: "host:443", email: a@b, token: tok}
unknown: {anything: [1, 2]}
)";

// Checks values read from the file as well as values the file leaves out, such as Config.Retries,
// which keeps its default of 4.
TEST(MainConfigTest, EveryKeyOverDefaults) {
  // Set returns an error value that is false on success; it must run before LoadBytes because the
  // bundle reference is expanded while loading.
  ASSERT_FALSE(kit::env::Set("MAIN_TEST_BUNDLE", "/data"));
  Config config = NewDefaultConfig();
  // The second argument is the debug flag; false keeps every export section (see
  // DebugKeepsOnlyStdout).
  auto err = config.LoadBytes(kFullFile, false);
  ASSERT_FALSE(err) << err.Message();

  // "${env:MAIN_TEST_BUNDLE}/b.zip" with the variable set to /data expands to "/data/b.zip".
  EXPECT_EQ(config.Config.DeviceProfile.Value(), "/data/b.zip");
  EXPECT_TRUE(config.Config.Update);
  EXPECT_EQ(config.Config.Source, "local");
  EXPECT_EQ(config.Config.Retries, 4);

  ASSERT_EQ(config.Discovery.Cluster.Items.size(), 1u);
  const Cluster& lab = *config.Discovery.Cluster.Items[0];
  EXPECT_EQ(lab.Name, "lab");
  EXPECT_EQ(lab.Group, "core");
  EXPECT_TRUE(lab.Excludes("10.0.5.7"));
  EXPECT_FALSE(lab.Excludes("10.0.6.7"));
  EXPECT_EQ(config.Discovery.Retries, 2);
  EXPECT_EQ(config.Discovery.Timeout, 5s);
  EXPECT_EQ(config.Discovery.Workers, 4);
  EXPECT_EQ(config.Discovery.Persist, "/var/disco");
  EXPECT_EQ(config.Discovery.Interval, 1h);

  ASSERT_TRUE(config.Export.Influx && config.Export.Tarvix);
  // No stdout section is written, so Format stays unset while both the influx and tarvix sections
  // are present.
  EXPECT_FALSE(config.Export.Format);
  EXPECT_EQ(config.Export.Influx->Headers.at("X-Key").Value(), "k");
  EXPECT_EQ(config.Export.Influx->Workers, 2);
  EXPECT_EQ(config.Export.Tarvix->UserID.Value(), "u2");
  EXPECT_EQ(config.Export.Tarvix->URL.Value(), "https://metrics.test/m");
  EXPECT_EQ(config.Export.Tarvix->Workers, 3);
  EXPECT_TRUE(config.Socket.Enabled);
  EXPECT_EQ(config.Socket.Address, "127.0.0.1:9000");
  EXPECT_TRUE(config.Telemetry.Enabled);
  EXPECT_EQ(config.ControlEndpoint.Address, "host:443");
  EXPECT_EQ(config.ControlEndpoint.Token.Value(), "tok");

  const Settings& d = config.Settings.Default;
  ASSERT_TRUE(d.Ping && d.Snmp && d.Gnmi && d.LegacyMetadata);
  // Ping fields in the order socket, count, interval, timeout, matching raw, 5, 2s, 10s in the
  // file.
  EXPECT_EQ(*d.Ping, (Ping{"raw", 5, 2s, 10s}));
  const Snmp& snmp = *d.Snmp;
  EXPECT_EQ(snmp.Version, Version::V3);
  EXPECT_EQ(snmp.Port, 1161);
  // The file writes "TCP"; the stored transport name is lowercase.
  EXPECT_EQ(snmp.Transport.Name, "tcp");
  // "1m30s" is 60s + 30s = 90s.
  EXPECT_EQ(snmp.Timeout, 90s);
  EXPECT_EQ(snmp.Retries, 3);
  EXPECT_EQ(snmp.Workers, 2);
  EXPECT_EQ(snmp.Community->Value(), "c");
  EXPECT_EQ(snmp.Username->Value(), "admin");
  EXPECT_EQ(*snmp.Authentication,
            (Authentication{snmplib::AuthProtocol::SHA256, kit::secret::Secret("ap")}));
  EXPECT_EQ(*snmp.Privacy, (Privacy{snmplib::PrivProtocol::AES256C, kit::secret::Secret("pp")}));
  EXPECT_EQ(snmp.ContextName->Value(), "ctx");
  EXPECT_EQ(snmp.CredentialName, "main");
  EXPECT_EQ(snmp.MaxOids, 20);
  EXPECT_EQ(snmp.MaxRepetitions, 30u);
  EXPECT_EQ(snmp.NonRepeaters, 1);
  // This field is an Enabled enum read from the string "False", not a YAML boolean; BadInput shows
  // that "yes" is refused here, while socket.enabled accepts "on".
  EXPECT_EQ(snmp.Enabled, Enabled::False);
  const Gnmi& gnmi = *d.Gnmi;
  // The gNMI port is kept as the string "57400", not as a number.
  EXPECT_EQ(gnmi.Port, "57400");
  EXPECT_EQ(gnmi.Password.Value(), "p");
  EXPECT_EQ(gnmi.Timeout, 3s);
  EXPECT_TRUE(gnmi.Insecure && gnmi.Enabled);
  // skipVerify: y is read as true.
  EXPECT_EQ(*gnmi.TLS, (TLS{"c.pem", "k.pem", true}));
  const LegacyMetadata& metadata = *d.LegacyMetadata;
  EXPECT_TRUE(metadata.IsEnabled() && metadata.IsStandaloneEnabled());
  EXPECT_EQ(metadata.PollingInterval, 10min);
  EXPECT_TRUE(metadata.ForceHuawei16BitFix && metadata.CopyInterfaceMetadataLogical);
  EXPECT_EQ(metadata.InterfaceMetadataComparison, "name");

  // The shared group "core" sets only snmp retries, 7.
  ASSERT_EQ(config.Settings.Shared.count("core"), 1u);
  EXPECT_EQ(config.Settings.Shared.at("core").Snmp->Retries, 7);
  // The default section in the file does not replace Fallback, which keeps the built-in SNMP
  // settings.
  EXPECT_EQ(config.Settings.Fallback.Snmp, DefaultSnmpSettings());
}

// A single Config is loaded twice; each load changes only the keys it writes.
TEST(MainConfigTest, PartialSectionsKeepDefaults) {
  Config config = NewDefaultConfig();
  ASSERT_FALSE(config.LoadBytes("# only a comment\n", false));
  // A file holding only a comment leaves the interval at its default of 24h.
  EXPECT_EQ(config.Discovery.Interval, 24h);
  // Default stays an empty Settings; the built-in protocol values live in Fallback instead.
  EXPECT_EQ(config.Settings.Default, Settings{});
  EXPECT_EQ(config.Settings.Fallback.Snmp->Community->Value(), "quorlt");
  EXPECT_EQ(config.Settings.Fallback.Ping, DefaultPingSettings());

  // A second load on the same Config: workers becomes 3, the interval keeps 24h, and only the snmp
  // block of Default is set.
  ASSERT_FALSE(config.LoadBytes("discovery: {workers: 3}\ndefault: {snmp: {retries: 2}}\n", false));
  EXPECT_EQ(config.Discovery.Workers, 3);
  EXPECT_EQ(config.Discovery.Interval, 24h);
  EXPECT_TRUE(config.Settings.Default.Snmp);
  EXPECT_FALSE(config.Settings.Default.Ping || config.Settings.Default.Gnmi ||
               config.Settings.Default.LegacyMetadata);
}

// With debug on, the influx section is dropped and stdout's format kept; with debug off, both are
// kept.
TEST(MainConfigTest, DebugKeepsOnlyStdout) {
  constexpr std::string_view kFile =
      "export: {stdout: {format: json}, influx: {endpoint: http://db, workers: 1}}\n";
  Config debug = NewDefaultConfig();
  ASSERT_FALSE(debug.LoadBytes(kFile, true));
  EXPECT_TRUE(debug.Export.Format);
  EXPECT_FALSE(debug.Export.Influx);
  Config normal = NewDefaultConfig();
  ASSERT_FALSE(normal.LoadBytes(kFile, false));
  EXPECT_TRUE(normal.Export.Format && normal.Export.Influx);
}

// Each case is loaded into a fresh default Config and must fail. Messages are compared by prefix,
// so an expectation may leave out a trailing " at line:column". The text "hunter2" stands for a
// secret or endpoint and must never appear in any message.
TEST(MainConfigTest, BadInput) {
  struct Case {
    std::string file;
    std::string message;
  };
  // Positions are 1-based line:column of the offending value: in "discovery: {workers: 1025}" the
  // value starts at column 22. The address limit 16777216 is 2^24: /7 holds 2^25 IPv4 addresses
  // and an IPv6 /64 holds 2^64, while /8 holds exactly 2^24 and loads. Discovery workers default
  // to 0, which any cluster refuses.
  const std::vector<Case> cases = {
      {"- a\n- b\n", "invalid config node 2 at 1:1"},
      {"discovery: {interval: 3600}\n", "cannot decode !!int `3600` into duration"},
      {"default: {snmp: {timeout: 0}}\n", "cannot decode !!int `0` into duration"},
      {"socket: {enabled: true, note: a, note: b}\n", "mapping key \"note\" already defined"},
      {"socket: {enabled: maybe}\n", "cannot decode !!str `maybe` into boolean"},
      {"discovery: {cluster: {lab: {exclude: [10.0.5.7]}}}\n",
       "invalid list item: 'lab': invalid CIDR address: 10.0.5.7"},
      {"discovery: {cluster: {lab: {range: [10.0.0.0/33]}}}\n",
       "invalid list item: 'lab': invalid CIDR address: 10.0.0.0/33"},
      // A cluster names its discovery file, and its scan walks every address.
      {"discovery: {cluster: {lab: {range: [10.0.0.0/24]}}}\n",
       "discovery: workers must be at least 1, got 0"},
      {"discovery: {workers: 0, cluster: {lab: {}}}\n",
       "discovery: workers must be at least 1, got 0"},
      {"discovery: {workers: 1, cluster: {../etc/x: {}}}\n",
       "invalid discovery cluster name \"../etc/x\": contains a path separator"},
      {"discovery: {workers: 1, cluster: {a..b: {}}}\n",
       "invalid discovery cluster name \"a..b\": contains \"..\""},
      {"discovery: {workers: 1, cluster: {.hidden: {}}}\n",
       "invalid discovery cluster name \".hidden\": starts with a dot"},
      {"discovery: {workers: 1, cluster: {\"lab\\tone\": {}}}\n",
       "invalid discovery cluster name \"lab\\tone\": contains a control character"},
      {"discovery: {workers: 1, cluster: {\"\": {}}}\n",
       "invalid discovery cluster name \"\": is empty"},
      {"discovery: {workers: 1, cluster: {lab: {range: [10.0.0.0/24, 2001:db8::/64]}}}\n",
       "discovery cluster \"lab\": range 2001:db8::/64 holds more than 16777216 addresses"},
      {"discovery: {workers: 1, cluster: {lab: {range: [0.0.0.0/7]}}}\n",
       "discovery cluster \"lab\": range 0.0.0.0/7 holds more than 16777216 addresses"},
      {"discovery: {workers: 1025}\n", "workers: 1025 is out of range [1, 1024] at 1:22"},
      {"discovery: {workers: -1}\n", "workers: -1 is out of range [1, 1024]"},
      {"discovery: {interval: 1s}\n", "interval: 1s is out of range [1m0s, 24h0m0s] at 1:23"},
      {"discovery: {interval: -1h}\n", "interval: -1h0m0s is out of range [1m0s, 24h0m0s]"},
      {"discovery: {interval: 168h}\n", "interval: 168h0m0s is out of range [1m0s, 24h0m0s]"},
      {"export: {influx: {endpoint: http://db, workers: 100000}}\n",
       "workers: 100000 is out of range [1, 64] at 1:49"},
      {"export: {tarvix: {workers: -1}}\n", "workers: -1 is out of range [1, 64]"},
      {"default: {snmp: {version: 2c}}\n", "unknown SNMP version 2c"},
      {"default: {snmp: {version: [v2c]}}\n", "invalid version: 2"},
      {"default: {snmp: {transport: sctp}}\n", "invalid transport: sctp"},
      {"default: {snmp: {authentication: {protocol: blake}}}\n",
       "invalid authentication protocol: blake"},
      {"default: {snmp: {privacy: {protocol: rot13}}}\n", "invalid privacy protocol: rot13"},
      {"default: {snmp: {enabled: yes}}\n", "parsing \"yes\": invalid boolean syntax"},
      {"default: {snmp: {enabled: {}}}\n", "invalid enabled: 4"},
      {"default: {snmp: {port: 70000}}\n", "cannot decode !!int `70000` into unsigned 16-bit"},
      {"default: {snmp: {community: \"${env:MAIN_TEST_UNSET}\"}}\n",
       "env var not found: MAIN_TEST_UNSET"},
      // A secret written where a mapping belongs is never echoed.
      {"default: {snmp: {authentication: hunter2}}\n",
       "cannot decode !!str into authentication at 1:34"},
      {"default: {gnmi: hunter2}\n", "cannot decode !!str into gnmi at 1:17"},
      {"export: {influx: {headers: hunter2}}\n", "cannot decode !!str into map at 1:28"},
      // An InfluxDB section that would drop every record is refused where it
      // is written, and its endpoint is never echoed.
      {"export: {influx: {url: http://hunter2}}\n", "export influx has no endpoint"},
      {"export: {influx: {endpoint: \"\"}}\n", "export influx has no endpoint"},
      {"export: {influx: {endpoint: hunter2:8428}}\n",
       "export influx endpoint is not a usable http:// or https:// URL"},
      {"export: {influx: {endpoint: \"http://\"}}\n",
       "export influx endpoint is not a usable http:// or https:// URL"},
      {"export: {influx: {endpoint: ftp://hunter2}}\n",
       "export influx endpoint is not a usable http:// or https:// URL: the scheme is not http "
       "or https at 1:29"},
      // A space is named as such, wherever curl would place the blame.
      {"export: {influx: {endpoint: \"http://hunter2: 8086\"}}\n",
       "export influx endpoint is not a usable http:// or https:// URL: the URL holds a space "
       "(write one that belongs there as %20) at 1:29"},
      {"export: {influx: {endpoint: \"http://hunter2:8086 \"}}\n",
       "export influx endpoint is not a usable http:// or https:// URL: the URL holds a space"},
      {"export: {tarvix: {url: \"https://db/hunter 2\"}}\n",
       "export tarvix url is not a usable http:// or https:// URL: the URL holds a space"},
      {"export: {influx: {endpoint: \"http://hunter2:\\t8086\"}}\n",
       "export influx endpoint is not a usable http:// or https:// URL: the URL holds a control "
       "character, such as a TAB or a line break at 1:29"},
      {"export: {tarvix: {url: \"https://db:\\u00a0443/m\"}}\n",
       "export tarvix url is not a usable http:// or https:// URL: the URL holds a no-break space "
       "(write one that belongs there as %C2%A0) at 1:24"},
      // The write path and its query follow the endpoint, so a query would
      // swallow them.
      {"export: {influx: {endpoint: \"http://db:8086/write?db=hunter2\"}}\n",
       "export influx endpoint has a query or a fragment: give the server's base URL, such as "
       "http://127.0.0.1:8428, to which /api/v2/write and its query are added at 1:29"},
      {"export: {influx: {endpoint: \"http://db:8086?sig=hunter2\"}}\n",
       "export influx endpoint has a query or a fragment"},
      {"export: {influx: {endpoint: \"http://db:8086/#hunter2\"}}\n",
       "export influx endpoint has a query or a fragment"},
      // curl would log in to an ftp:// host as anonymous.
      {"export: {tarvix: {url: ftp://hunter2/metrics}}\n",
       "export tarvix url is not a usable http:// or https:// URL: the scheme is not http or "
       "https at 1:24"},
      {"export: {tarvix: {url: \"smtp://hunter2\"}}\n",
       "export tarvix url is not a usable http:// or https:// URL: the scheme is not http or https"},
      {"export: {tarvix: {url: hunter2:443}}\n",
       "export tarvix url is not a usable http:// or https:// URL"},
  };
  // A fresh Config per case, so no case sees values left by another.
  for (const Case& c : cases) {
    Config config = NewDefaultConfig();
    auto err = config.LoadBytes(c.file, false);
    ASSERT_TRUE(err) << c.file;
    // Prefix match: substr of the first c.message.size() characters.
    EXPECT_EQ(err.Message().substr(0, c.message.size()), c.message) << err.Message();
    // No message may echo the secret or endpoint text written in its case.
    EXPECT_EQ(err.Message().find("hunter2"), std::string::npos) << err.Message();
  }
}

// A path may be a proxy's, so it loads; more often it is the write path,
// to which the write path is added again.
TEST(MainConfigTest, AnInfluxEndpointWithAPathIsWarnedOfWhereItIsWritten) {
  // Installed before the loop so the warnings of all three loads are captured.
  auto writer = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(writer);
  // A bare host, a host with only a trailing slash, and a host with a path; only the last is
  // expected to warn, so a lone "/" does not count as a path.
  for (const char* endpoint : {"http://db:8086", "http://db:8086/", "https://db/api/v2/write"}) {
    Config config = NewDefaultConfig();
    // The third argument names the file in positions: main.yml:2:22 is the opening quote of the
    // endpoint on the second line of this document.
    ASSERT_FALSE(config.LoadBytes(
        fmt::format("export:\n  influx: {{endpoint: \"{}\", bucket: b}}\n", endpoint), false,
        "main.yml"));
    // The warning does not change the endpoint, which is stored exactly as written.
    EXPECT_EQ(config.Export.Influx->Endpoint.Value(), endpoint);
  }
  std::vector<nlohmann::json> warned;
  for (const auto& entry : writer->Entries()) {
    auto line = nlohmann::json::parse(entry);
    // Keeps only entries whose message starts with "export".
    if (line["m"].get<std::string>().starts_with("export")) warned.push_back(line);
  }
  ASSERT_EQ(warned.size(), 1u);
  const auto& entry = warned[0];
  EXPECT_EQ(entry["l"], "warn");
  EXPECT_EQ(entry["m"],
            "export influx endpoint at main.yml:2:22 has a path, to which /api/v2/write is added: "
            "the endpoint is the server's base URL, such as http://127.0.0.1:8428, unless a proxy "
            "serves the server under that path");
  // An http(s) backend URL loads, path and query included.
  Config backend = NewDefaultConfig();
  // Unlike an influx endpoint, whose query is refused, a tarvix url may carry a path and a query.
  EXPECT_FALSE(backend.LoadBytes("export: {tarvix: {url: \"https://b/metrics?sig=x\"}}\n", false));
}

// Each file sits at a limit that BadInput crosses and must still load.
TEST(MainConfigTest, DiscoveryAtTheLimitsLoads) {
  Config config = NewDefaultConfig();
  ASSERT_FALSE(config.LoadBytes(
      "discovery: {workers: 1, cluster: {lab-1_a.b: {range: [10.0.0.0/8, 2001:db8::/104]}}}\n",
      false));
  EXPECT_EQ(config.Discovery.Cluster.Items.size(), 1u);
  // Workers 1024 and interval 24h are the top of their ranges and 1m the bottom; 0s lies outside
  // [1m, 24h] but is accepted. Influx workers 64 is its top, and tarvix workers 0 loads although
  // -1 does not.
  for (const char* file : {"discovery: {workers: 1024, interval: 24h, cluster: {lab: {}}}\n",
                           "discovery: {interval: 1m}\n",
                           // Scans once.
                           "discovery: {interval: 0s}\n",
                           "export: {influx: {endpoint: http://db, workers: 64}, tarvix: {workers: 0}}\n"}) {
    Config edge = NewDefaultConfig();
    EXPECT_FALSE(edge.LoadBytes(file, false)) << file;
  }
}

TEST(MainConfigTest, Endpoints) {
  // Region lookup ignores case, and "eu" and "eu-central" give one domain.
  EXPECT_EQ(GetEndpointDomain("EU"), GetEndpointDomain("eu-central"));
  EXPECT_NE(GetEndpointDomain("eu"), GetEndpointDomain("us"));
  EXPECT_EQ(GetEndpointDomain("apac"), "apac." + GetEndpointDomain("us"));
  // An empty region gives the same URL as "us-east".
  EXPECT_EQ(GetAPIBaseURL(""), GetAPIBaseURL("us-east"));
  // DefaultDiscoControlEndpoint reads TARVIX_REGION; it is unset at the end so later tests see no
  // region.
  ASSERT_FALSE(kit::env::Set("TARVIX_REGION", "eu"));
  EXPECT_EQ(DefaultDiscoControlEndpoint(), GetAPIBaseURL("eu"));
  EXPECT_TRUE(DefaultDiscoControlEndpoint().ends_with(GetEndpointDomain("eu") + ":443"));
  ASSERT_FALSE(kit::env::Unset("TARVIX_REGION"));
}

// With no region in the environment, NewDefaultConfig falls back to us-east and logs exactly one
// warning, which names that fallback under the "default" key.
TEST(MainConfigTest, EmptyRegionWarnsOnceAndUsesTheDefaultRegion) {
  auto writer = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(writer);
  // Must run after the writer is installed and before NewDefaultConfig, so the fallback warning is
  // the only entry.
  ASSERT_FALSE(kit::env::Unset("TARVIX_REGION"));
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.ControlEndpoint.Address, GetAPIBaseURL("us-east"));

  const auto entries = writer->Entries();
  // Exactly one entry: NewDefaultConfig logs nothing else.
  ASSERT_EQ(entries.size(), 1u);
  const auto entry = nlohmann::json::parse(entries[0]);
  EXPECT_EQ(entry["l"], "warn");
  EXPECT_EQ(entry["m"], "empty region for control endpoint, using default");
  EXPECT_EQ(entry["default"], "us-east");
}

// Scans one devices document, lab.yml in a directory of that name, into
// config; the warnings that name a device, in order.
std::vector<std::string> DeviceWarningsOfScan(const std::string& name, Config& config,
                                              const std::string& document) {
  // One directory per test name under the system temp directory, so tests do not share files.
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(dir);
  // The temporary ofstream is flushed and closed at the end of this statement, before Scan reads
  // the file.
  std::ofstream(dir / "lab.yml") << document;
  auto writer = std::make_shared<logger::CaptureWriter>();
  // Installed after the file is written, so only Scan's entries are captured.
  logger::SetUpProcessLogger(writer);
  // EXPECT rather than ASSERT, so a failed scan still removes the directory below.
  EXPECT_FALSE(config.Scan({dir.string()}));
  std::filesystem::remove_all(dir);
  std::vector<std::string> warned;
  for (const auto& entry : writer->Entries()) {
    const auto line = nlohmann::json::parse(entry);
    // Keeps warnings that carry a "device" field, in the order they were logged.
    if (line["l"] == "warn" && line.contains("device")) warned.push_back(line["m"]);
  }
  return warned;
}

// A port written into a device's host never resolves: it is named where it
// is written. IPv6 addresses keep their colons without a warning.
TEST(MainConfigTest, PortInHostIsWarnedOfWhereItIsWritten) {
  Config config = NewDefaultConfig();
  // Only a and b warn. The bare IPv6 addresses c and d keep their colons, e has none, and f's text
  // after the colon is not a number. The suggested port comes from the text after the last colon,
  // so "[::1]:161" gives 161; column 13 is the quote that opens the host value.
  const auto warned = DeviceWarningsOfScan("main-config-port-in-host", config, R"(version: 1
metadata: {name: lab, kind: devices}
devices:
  a: {host: "127.0.0.1:16161"}
  b: {host: "[::1]:161"}
  c: {host: "::1"}
  d: {host: fe80::1}
  e: {host: router.lab}
  f: {host: "router:snmp"}
)");
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "device a: host '127.0.0.1:16161' at lab.yml:4:13 holds a port, which is "
                        "not read as one: the SNMP port goes under 'snmp: {port: 16161}'",
                        "device b: host '[::1]:161' at lab.yml:5:13 holds a port, which is not "
                        "read as one: the SNMP port goes under 'snmp: {port: 161}'"}));
}

// An id that is no decimal number, or that another entry has too, is named
// where it is written; a device without an id is left alone.
TEST(MainConfigTest, DeviceIdsThatAreNoNumberOrTakenTwiceAreWarnedOfWhereWritten) {
  Config config = NewDefaultConfig();
  // a and c share "1001", so c, the later entry, is warned of and points back to a. b and f
  // (leading space) are not decimal, and d and e have no id. Column 28 is where each id value
  // starts.
  const auto warned = DeviceWarningsOfScan("main-config-device-ids", config, R"(version: 1
metadata: {name: lab, kind: devices}
devices:
  a: {host: 192.0.2.1, id: "1001"}
  b: {host: 192.0.2.2, id: router-1}
  c: {host: 192.0.2.3, id: "1001"}
  d: {host: 192.0.2.4}
  e: {host: 192.0.2.5}
  f: {host: 192.0.2.6, id: " 1002"}
)");
  EXPECT_EQ(warned,
            (std::vector<std::string>{
                "device b: id 'router-1' at lab.yml:5:28 is not a decimal number, which the "
                "backend knows devices by",
                "device c: id '1001' at lab.yml:6:28 is also the id of device a at lab.yml:4:28: "
                "their records and metrics carry one id",
                "device f: id ' 1002' at lab.yml:9:28 is not a decimal number, which the backend "
                "knows devices by"}));
  // All six devices load; the ids are only warned of.
  EXPECT_EQ(config.Devices.size(), 6u) << "warned of, not refused";
}

// The engine has no privacy without authentication: requests would go with
// neither. Authentication from a layer beneath the block counts.
TEST(MainConfigTest, PrivacyWithoutAuthenticationIsWarnedOfWhereItIsWritten) {
  auto writer = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(writer);
  Config config = NewDefaultConfig();
  // default: privacy with no authentication, warned. secure: both, silent. plain: privacy with
  // authentication protocol none, warned, so none does not count. authed: authentication only,
  // silent.
  ASSERT_FALSE(config.LoadBytes(R"(default:
  snmp: {version: v3, username: u, privacy: {protocol: aes, password: p}}
shared:
  secure:
    snmp: {authentication: {protocol: sha, password: a}, privacy: {protocol: aes, password: p}}
  plain:
    snmp: {privacy: {protocol: des, password: p}, authentication: {protocol: none}}
  authed:
    snmp: {authentication: {protocol: sha256, password: a}}
)",
                                false, "main.yml"));
  std::vector<std::string> warned;
  for (const auto& entry : writer->Entries()) {
    const std::string message = nlohmann::json::parse(entry)["m"];
    // Keeps only messages that mention privacy.
    if (message.find("privacy") != std::string::npos) warned.push_back(message);
  }
  const std::string unused =
      " is not used: SNMPv3 has no privacy without authentication, which neither that block nor "
      "the settings under it give; requests go with neither (add `authentication` with a "
      "protocol)";
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "default settings: snmp privacy at main.yml:2:45" + unused,
                        "shared group plain: snmp privacy at main.yml:7:21" + unused}));

  // a has privacy alone and is warned; b takes authentication from its group authed and is not; c
  // has authentication only.
  const auto devices = DeviceWarningsOfScan("main-config-privacy", config, R"(version: 1
metadata: {name: lab, kind: devices}
devices:
  a: {host: 192.0.2.1, snmp: {version: v3, username: u, privacy: {protocol: aes, password: p}}}
  b: {host: 192.0.2.2, group: authed, snmp: {privacy: {protocol: aes, password: p}}}
  c: {host: 192.0.2.3, snmp: {authentication: {protocol: md5, password: a}}}
)");
  EXPECT_EQ(devices, (std::vector<std::string>{"device a: snmp privacy at lab.yml:4:66" + unused}));
}

// The connection takes a client certificate only with its key: half a pair
// is left out, which is warned of where it is written. A half that a layer
// beneath completes is no mistake.
TEST(MainConfigTest, HalfAClientKeyPairIsWarnedOfWhereItIsWritten) {
  auto writer = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(writer);
  Config config = NewDefaultConfig();
  // default has a certificate only and is warned. keyed adds a key only, but the certificate from
  // default completes the pair, so it is silent. verify and whole are silent too.
  ASSERT_FALSE(config.LoadBytes(R"(default:
  gnmi: {tls: {certificate: c.pem}}
shared:
  keyed:
    gnmi: {tls: {privateKey: k.pem}}
  verify:
    gnmi: {tls: {skipVerify: true}}
  whole:
    gnmi: {tls: {certificate: c.pem, privateKey: k.pem}}
)",
                                false, "main.yml"));
  std::vector<std::string> warned;
  for (const auto& entry : writer->Entries()) {
    const std::string message = nlohmann::json::parse(entry)["m"];
    // Keeps only messages about gnmi tls.
    if (message.find("gnmi tls") != std::string::npos) warned.push_back(message);
  }
  const std::string unused =
      ", which neither that block nor the settings under it complete: both are left out and the "
      "connection goes without a client certificate (give `certificate` and `privateKey` "
      "together)";
  EXPECT_EQ(warned, (std::vector<std::string>{"default settings: gnmi tls at main.yml:2:29 has a "
                                              "certificate and no private key" + unused}));

  Config keyless = NewDefaultConfig();
  // A separate Config whose group certified supplies a certificate and has no default one, so
  // device a's lone key has nothing beneath it to pair with.
  ASSERT_FALSE(keyless.LoadBytes("shared: {certified: {gnmi: {tls: {certificate: c.pem}}}}\n",
                                 false, "main.yml"));
  // a: key only, warned. b: whole pair. c: key completed by its group's certificate. d: no tls. e:
  // an empty privateKey counts as none, warned.
  const auto devices = DeviceWarningsOfScan("main-config-key-pair", keyless, R"(version: 1
metadata: {name: lab, kind: devices}
devices:
  a: {host: 192.0.2.1, gnmi: {tls: {privateKey: k.pem}}}
  b: {host: 192.0.2.2, gnmi: {tls: {certificate: c.pem, privateKey: k.pem}}}
  c: {host: 192.0.2.3, group: certified, gnmi: {tls: {privateKey: k.pem}}}
  d: {host: 192.0.2.4, group: certified, gnmi: {port: "57400"}}
  e: {host: 192.0.2.5, gnmi: {tls: {certificate: c.pem, privateKey: ""}}}
)");
  EXPECT_EQ(devices, (std::vector<std::string>{
                         "device a: gnmi tls at lab.yml:4:49 has a private key and no certificate" +
                             unused,
                         "device e: gnmi tls at lab.yml:8:50 has a certificate and no private key" +
                             unused}));
}

// Only env: is a source: anything else in ${...} is sent as written, which
// is warned of where it is written. A secret's text is never logged.
TEST(MainConfigTest, AReferenceWithoutSourceIsWarnedOfWhereItIsWritten) {
  auto writer = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(writer);
  Config config = NewDefaultConfig();
  // "${HOME}" has no env: source and is kept as written and warned of by its text; "pw${x}" is a
  // secret, so its warning gives only the position; "${env:HOME}" is expanded without a warning.
  ASSERT_FALSE(config.LoadBytes("config: {bundle: \"${HOME}/b.zip\"}\n"
                                "default: {snmp: {community: \"pw${x}\", username: \"${env:HOME}\"}}\n",
                                false, "main.yml"));
  // The unsourced reference stays in the value literally.
  EXPECT_EQ(config.Config.DeviceProfile.Value(), "${HOME}/b.zip");
  std::vector<std::string> warned;
  for (const auto& entry : writer->Entries()) {
    // No entry may contain the secret's text.
    EXPECT_EQ(entry.find("pw"), std::string::npos) << entry;
    const auto line = nlohmann::json::parse(entry);
    if (line["m"].get<std::string>().find("source") != std::string::npos) warned.push_back(line["m"]);
  }
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "'${HOME}' at main.yml:1:18 names no source and is used as written; an "
                        "environment variable is written '${env:HOME}'",
                        "secret at main.yml:2:29 holds a ${...} that names no source and is used "
                        "as written; an environment variable is written '${env:NAME}'"}));
}

// The environment listing leaves out what these variables hold: those that
// secret settings of the main file and of the documents read, not those of
// plain settings.
TEST(MainConfigTest, CarriesTheVariablesThatSecretSettingsRead) {
  // All four are set so every reference resolves and the load succeeds.
  for (const char* name : {"ZSV_TOKEN", "ZSV_COMMUNITY", "ZSV_BUNDLE", "ZSV_DEVICE"}) {
    ASSERT_FALSE(kit::env::Set(name, "x"));
  }
  Config config = NewDefaultConfig();
  // ZSV_BUNDLE is read by the plain bundle setting; ZSV_TOKEN and ZSV_COMMUNITY by secrets, the
  // latter inside a longer value "ro-...".
  auto err = config.LoadBytes("config: {bundle: \"${env:ZSV_BUNDLE}\"}\n"
                              "export:\n  influx:\n    endpoint: http://db\n"
                              "    token: \"${env:ZSV_TOKEN}\"\n"
                              "default: {snmp: {community: \"ro-${env:ZSV_COMMUNITY}\"}}\n",
                              false);
  ASSERT_FALSE(err) << err.Message();
  // Called for its effect on config: the device's secret community adds ZSV_DEVICE; the returned
  // warnings are not checked.
  DeviceWarningsOfScan("main-config-secret-variables", config, R"(version: 1
metadata: {name: lab, kind: devices}
devices:
  a: {host: 192.0.2.1, snmp: {community: "${env:ZSV_DEVICE}"}}
)");
  // The bundle's ZSV_BUNDLE is absent, and the community's variable counts even though the secret
  // holds more text than the reference.
  EXPECT_EQ(config.SecretVariables,
            (SecretVariables{"ZSV_COMMUNITY", "ZSV_DEVICE", "ZSV_TOKEN"}));
}

}  // namespace
}  // namespace zendor::config
