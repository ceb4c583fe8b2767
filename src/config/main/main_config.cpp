/*
 * Builds the runtime configuration in stages. NewDefaultConfig fills in built-in defaults and the
 * agent identity from environment variables. Load and LoadBytes then parse the main YAML file,
 * decode its known sections over those values, refuse unusable export URLs and warn of mistakes
 * that still load. Scan reads the devices and profile documents of the given paths, and the
 * discovery files when a directory is given, keeping the first entry met for each device name and
 * turning the rest into profiles, sources and a source map. Validate reads the source map and
 * profiles that Scan filled.
 */
#include "config/main/main_config.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/endpoint.h"
#include "config/main/discovery_checks.h"
#include "config/main/header_checks.h"
#include "config/main/load_warnings.h"
#include "config/main/url_check.h"
#include "config/generated_sources.h"
#include "config/scan/configs.h"
#include "config/script_checker.h"
#include "config/yaml/yaml_error.h"
#include "config/yaml/yaml_keys.h"
#include "config/yaml/yaml_node.h"
#include "config/yaml/yaml_parse.h"
#include "lib/kit/env/env.h"
#include "lib/kit/file/read.h"
#include "logger/process.h"

namespace zendor::config {

namespace errors = kit::errors;
using namespace std::chrono_literals;

namespace {

// An unset variable reads as the empty string, so each agent field that the environment leaves
// unset stays empty.
std::string Env(std::string_view name) { return kit::env::Get(name).value_or(""); }

// An InfluxDB section the write client cannot use would drop every record
// sent to it, which shows only at run time; it is refused where it is
// written. The endpoint may carry credentials, so it is not quoted.
errors::Error CheckInflux(const YamlNode& exports, const std::optional<Influx>& influx) {
  if (!influx) return {};
  const YamlNode* section = MappingValue(exports, "influx");
  const YamlNode* endpoint = section ? MappingValue(*section, "endpoint") : nullptr;
  if (influx->Endpoint.Value().empty()) {
    // The error points at the deepest node present: the endpoint key, else the influx section,
    // else the whole export mapping.
    const YamlNode& at = endpoint ? *endpoint : section ? *section : exports;
    return NodeErrorf(at, "export influx has no endpoint (the server's URL, such as "
                          "http://127.0.0.1:8428, goes under 'endpoint')");
  }
  // The value is not empty here, but the place still falls back to the export mapping when no
  // endpoint key node is found.
  const YamlNode& at = endpoint ? *endpoint : exports;
  // An empty fault means a usable URL; otherwise it holds the description that the error quotes.
  const std::string fault = HttpURLFault(influx->Endpoint.Value());
  if (!fault.empty()) {
    return NodeErrorf(at, "export influx endpoint is not a usable http:// or https:// URL: {}",
                      fault);
  }
  // The write path and its query are added after the endpoint, which would
  // put them into the query.
  if (HasQueryOrFragment(influx->Endpoint.Value())) {
    return NodeErrorf(at, "export influx endpoint has a query or a fragment: give the server's "
                          "base URL, such as http://127.0.0.1:8428, to which /api/v2/write and "
                          "its query are added");
  }
  return {};
}

// The backend's records and credentials go to url through curl, which
// speaks other protocols too: ftp:// would log in to its host as anonymous.
errors::Error CheckTarvix(const YamlNode& exports, const std::optional<Tarvix>& tarvix) {
  // A missing section or an empty url passes unchecked, so only a url that is given must be http
  // or https.
  if (!tarvix || tarvix->URL.Value().empty()) return {};
  const std::string fault = HttpURLFault(tarvix->URL.Value());
  if (fault.empty()) return {};
  const YamlNode* section = MappingValue(exports, "tarvix");
  const YamlNode* url = section ? MappingValue(*section, "url") : nullptr;
  // The place is the url key when it is found, else the export mapping.
  return NodeErrorf(url ? *url : exports,
                    "export tarvix url is not a usable http:// or https:// URL: {}", fault);
}

}  // namespace

// A linear scan over the exclude prefixes; an empty Exclude excludes no address.
bool Cluster::Excludes(std::string_view address) const {
  for (const AddressPrefix& prefix : Exclude) {
    if (prefix.Contains(address)) return true;
  }
  return false;
}

errors::Error FieldDecoder<List<Cluster>>::Decode(const YamlNode& node, List<Cluster>& out) {
  // Each list item decodes into a fresh Cluster through its Fields, and a failing item's error is
  // returned as the unexpected result.
  return DecodeList(node, "cluster", out, [](const YamlNode& body) -> errors::Result<Cluster> {
    Cluster cluster;
    if (auto err = DecodeInto(body, cluster)) return tl::unexpected(err);
    return cluster;
  });
}

config::Config NewDefaultConfig() {
  config::Config config;
  config.Agent = config::Agent{
      .ID = Env("TARVIX_AGENT_ID"),
      .CompanyID = Env("TARVIX_COMPANY_ID"),
      .Version = Env("TARVIX_CAPABILITY_VERSION"),
      .Region = Env("TARVIX_REGION"),
      .DataPath = Env("TARVIX_DATA_PATH"),
      .ConfigBundlePath = Env("TARVIX_CONFIG_BUNDLE_PATH"),
      .Credentials = {kit::secret::Secret(Env("TARVIX_API_EMAIL")),
                      kit::secret::Secret(Env("TARVIX_API_TOKEN"))}};
  // The config section reads no retries key, so Retries stays at 4; its source key can overwrite
  // Source.
  config.Config.Retries = 4;
  config.Config.Source = config.Agent.ConfigBundlePath;
  // Discovery runs every 24 hours unless the file's discovery section gives an interval.
  config.Discovery.Interval = 24h;
  // Fallback is the lowest settings layer, under Default and Shared; no main-file key decodes into
  // it.
  config.Settings.Fallback = Settings{.Ping = DefaultPingSettings(),
                                      .Snmp = DefaultSnmpSettings(),
                                      .Gnmi = DefaultGnmiSettings(),
                                      .LegacyMetadata = DefaultLegacyMetadataSettings()};
  config.ControlEndpoint.Address = DefaultDiscoControlEndpoint();
  return config;
}

errors::Error Config::Load(const std::string& path, bool debug) {
  auto content = kit::file::ReadWholeFile(path);
  // A read failure comes back as it is; only the result of LoadBytes is wrapped with the path.
  if (!content) return content.error();
  return errors::Wrap(LoadBytes(*content, debug, path), path);
}

errors::Error Config::LoadBytes(std::string_view content, bool debug, std::string_view origin) {
  auto root = ParseYaml(content);
  if (!root) return root.error();
  // A stream without a document parses to a null root and leaves the configuration as it was.
  if (*root == nullptr) return {};
  // Nothing hands these to UnmarshalYAML, yet they are read afterwards, so they must exist before
  // decoding runs to collect the keys read and the secret variables named.
  KeyTrace trace;
  SecretVariableTrace secrets;
  // A misspelt key often explains the error that follows it.
  const errors::Error err = UnmarshalYAML(**root);
  // Secret variable names are recorded even when decoding failed, before that error is returned.
  SecretVariables.insert(secrets.Names().begin(), secrets.Names().end());
  WarnUnknownKeys(trace, **root, origin);
  if (err) return err;
  // The remaining warnings need a fully decoded configuration, so they run only after a successful
  // decode.
  WarnUnknownClusterGroups(**root, origin, *this);
  WarnWhollyExcludedRanges(**root, origin, *this);
  WarnInfluxEndpointPath(**root, origin, Export.Influx);
  WarnPrivacyWithoutAuthentication(**root, origin, Settings);
  WarnHalfKeyPair(**root, origin, Settings);
  if (debug && Export.Format) {
    // A debugging run that sends nothing would otherwise look like a
    // destination that fails.
    std::vector<std::string> dropped;
    if (Export.Influx) dropped.push_back("export.influx");
    if (Export.Tarvix) dropped.push_back("export.tarvix");
    if (!dropped.empty()) {
      logger::Info(fmt::format("--debug with export.stdout leaves out {}: records go to standard "
                               "output only",
                               fmt::join(dropped, " and ")));
    }
    // Both are reset even when no line was logged; if neither was set, this changes nothing.
    Export.Influx.reset();
    Export.Tarvix.reset();
  }
  return {};
}

errors::Error Config::UnmarshalYAML(const YamlNode& root) {
  // The node kind is printed as its enum's number.
  if (!root.IsMapping()) {
    return NodeErrorf(root, "invalid config node {}", static_cast<int>(root.kind));
  }
  // Only the listed keys reach the lambda. Each section decodes into the existing member, so
  // fields the file leaves out keep the values from NewDefaultConfig.
  return WalkEntries(root,
                     {"config", "discovery", "export", "socket", "default", "shared", "telemetry",
                      "control_endpoint"},
                     [&](const std::string& key, const YamlNode& value) -> errors::Error {
    if (key == "config") return DecodeInto(value, Config);
    if (key == "discovery") {
      if (auto err = DecodeInto(value, Discovery)) return err;
      // Discovery is checked right after decoding, so a failure stops the walk before any later
      // section is read.
      return CheckDiscovery(Discovery);
    }
    if (key == "export") {
      if (auto err = DecodeInto(value, Export)) return err;
      // The checks run influx, then tarvix, then headers; the first one that fails gives the error
      // returned.
      if (auto err = CheckInflux(value, Export.Influx)) return err;
      if (auto err = CheckTarvix(value, Export.Tarvix)) return err;
      return CheckExportHeaders(value, Export);
    }
    if (key == "socket") return DecodeInto(value, Socket);
    if (key == "default") return DecodeInto(value, Settings.Default);
    if (key == "shared") return DecodeInto(value, Settings.Shared);
    if (key == "telemetry") return DecodeInto(value, Telemetry);
    if (key == "control_endpoint") {
      if (auto err = DecodeInto(value, ControlEndpoint)) return err;
      return CheckControlEndpointHeaders(value, ControlEndpoint);
    }
    return {};
  });
}

namespace {

// Adds the devices documents of the discovery files in dir to configs.
void JoinDiscovered(const std::string& dir, Configs& configs) {
  Scanner scanner(StarlarkScripts());
  if (errors::Error err = scanner.Scan(dir)) {
    // Its scans find what the unread files held again and write them anew.
    logger::Warn("discovery file not read, going on without it", "error", err.Message());
  }
  for (const auto& document : scanner.Devices) {
    const std::string& name = document->Metadata.Name;
    // A shared name is only warned of: the discovered devices are appended to the same list rather
    // than replacing it.
    auto other = configs.DevicesOrigin.find(name);
    if (other != configs.DevicesOrigin.end()) {
      logger::Warn("discovery file has the name of a devices document, loading both", "name",
                   name, "discovery_file", (std::filesystem::path(dir) / document->Origin).string(),
                   "document", other->second);
    }
    // operator[] creates an empty list for a name not seen yet.
    auto& joined = configs.Devices[name];
    joined.insert(joined.end(), document->Devices.Items.begin(), document->Devices.Items.end());
  }
  configs.SecretVariables.insert(scanner.SecretVariables.begin(), scanner.SecretVariables.end());
}

}  // namespace

errors::Error Config::Scan(const std::vector<std::string>& paths, const std::string& discovered) {
  // A failed scan returns before any member is changed.
  auto configs = config::Scan(paths);
  if (!configs) return configs.error();
  if (!discovered.empty()) JoinDiscovered(discovered, *configs);
  // first_entries keys on each entry's Name across all documents. A later entry with a taken name
  // is warned of and skipped, so only the first one met reaches the checks and Devices.
  std::map<std::string, const DeviceEntry*> first_entries;
  std::map<std::string, const DeviceEntry*> entries_by_id;
  for (const auto& [name, entries] : configs->Devices) {
    for (const auto& entry : entries) {
      auto [first, inserted] = first_entries.emplace(entry->Name, entry.get());
      if (!inserted) {
        WarnDuplicateDevice(*first->second, *entry);
        continue;
      }
      WarnUnloadedProfile(*entry, *configs);
      WarnPortInHost(*entry);
      WarnUnknownGroup(*entry, Settings.Shared);
      // Only kept entries are added to entries_by_id, so a skipped duplicate is never compared by
      // id.
      WarnDeviceId(*entry, entries_by_id);
      WarnPrivacyWithoutAuthentication(*entry, Settings);
      WarnHalfKeyPair(*entry, Settings);
      Devices.push_back(SchemaDeviceToConfigDevice(*entry));
    }
  }
  // Generated sources are merged first, so the stray-report warnings, the linking and the builders
  // below all see them.
  SourceGroups generated =
      GenerateMissingSources(configs->Reports, configs->Include, configs->Sources);
  for (auto& [group, sources] : generated) {
    auto& joined = configs->Sources[group];
    joined.insert(joined.end(), sources.begin(), sources.end());
  }
  WarnStrayReports(*configs);
  WarnIndexNamesApartByCase(*configs);
  WarnSampleWithoutInterval(*configs);
  // Sources are linked to reports before NewProfiles reads both.
  LinkSourcesToReports(configs->Reports, configs->Sources);
  Profiles = NewProfiles(configs->Profile, configs->Reports, configs->Include, configs->Sources);
  Sources = NewSources(configs->Sources);
  Library = configs->Library;
  SourceMap = NewSourceMap(configs->Sources);
  // These are added to the names that LoadBytes gathered from the main file.
  SecretVariables.insert(configs->SecretVariables.begin(), configs->SecretVariables.end());
  return {};
}

std::vector<errors::Error> Config::Validate() const {
  std::vector<errors::Error> problems = SourceMap.Errors;
  // The profiles are checked against the source map that Scan built.
  auto more = Profiles.Validate(SourceMap);
  problems.insert(problems.end(), more.begin(), more.end());
  return problems;
}

}  // namespace zendor::config
