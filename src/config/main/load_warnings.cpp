#include "config/main/load_warnings.h"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/ascii_case.h"
#include "config/main/url_check.h"
#include "config/text/nearest_key.h"
#include "config/yaml/place.h"
#include "config/yaml/yaml_node.h"
#include "logger/process.h"

namespace zendor::config {

namespace {

// Without the group the device is polled with `default` and the built-in
// settings, and a wrong community then looks like the device's fault.
std::string UnknownGroup(std::string_view group, std::string_view place,
                         const std::map<std::string, Settings>& shared) {
  std::set<std::string, std::less<>> names;
  for (const auto& [name, settings] : shared) names.insert(name);
  return fmt::format("names shared group '{}' at {}, which the main file does not have: its "
                     "settings are those of `default`{}",
                     group, place, DidYouMean(NearestKey(group, names)));
}

void WarnUnknownGroup(const Cluster& cluster, std::string_view place,
                      const std::map<std::string, Settings>& shared) {
  if (cluster.Group.empty() || shared.contains(cluster.Group)) return;
  logger::Warn(fmt::format("discovery cluster {} {}", cluster.Name,
                           UnknownGroup(cluster.Group, place, shared)),
               "cluster", cluster.Name, "group", cluster.Group);
}

// The port of "name:port" or "[address]:port", else empty; a bare IPv6
// address has more than one colon and no brackets.
std::string_view PortInHost(std::string_view host) {
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return {};
  const bool bracketed = host.starts_with('[') && colon > 0 && host[colon - 1] == ']';
  if (!bracketed && host.find(':') != colon) return {};
  const std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return {};
  return port;
}

// Where a device entry was written: its document, and the line of its host when known.
std::string EntryPlace(const DeviceEntry& entry) {
  if (!entry.HostNode) return entry.Origin;
  return WrittenAt(entry.Origin, PlaceOf(*entry.HostNode));
}

// Where the snmp block at node writes a privacy that, over the layers
// beneath it (first layer first), has no authentication; empty otherwise.
std::string UnusedPrivacy(const YamlNode* snmp, std::string_view origin,
                          const std::vector<const Settings*>& layers) {
  const YamlNode* privacy = snmp ? MappingValue(*snmp, "privacy") : nullptr;
  if (!privacy || !CreateWith(layers).Snmp->PrivacyWithoutAuthentication()) return {};
  return WrittenAt(origin, PlaceOf(*privacy));
}

std::string UnusedPrivacyText(std::string_view whose, std::string_view place) {
  return fmt::format("{}: snmp privacy at {} is not used: SNMPv3 has no privacy without "
                     "authentication, which neither that block nor the settings under it give; "
                     "requests go with neither (add `authentication` with a protocol)",
                     whose, place);
}

// Half of a client key pair: where it is written and which half it is.
struct HalfPair {
  std::string place;
  std::string_view half;
};

// The half of a client key pair that the gnmi block at node writes and the
// layers beneath it (first layer first) do not complete; empty otherwise.
// The connection takes a certificate only with its key, so the half is
// dropped and the connection goes without a client certificate.
HalfPair HalfKeyPair(const YamlNode* gnmi, std::string_view origin,
                     const std::vector<const Settings*>& layers) {
  const YamlNode* tls = gnmi ? MappingValue(*gnmi, "tls") : nullptr;
  if (!tls) return {};
  const TLS merged = *CreateWith(layers).Gnmi->TLS;
  if (merged.Certificate.empty() == merged.PrivateKey.empty()) return {};
  const bool certificate = !merged.Certificate.empty();
  const YamlNode* given = MappingValue(*tls, certificate ? "certificate" : "privateKey");
  // The half comes from a layer beneath, which is warned of where it is written.
  if (!given) return {};
  return {WrittenAt(origin, PlaceOf(*given)),
          certificate ? "a certificate and no private key" : "a private key and no certificate"};
}

std::string HalfKeyPairText(std::string_view whose, const HalfPair& pair) {
  return fmt::format("{}: gnmi tls at {} has {}, which neither that block nor the settings under "
                     "it complete: both are left out and the connection goes without a client "
                     "certificate (give `certificate` and `privateKey` together)",
                     whose, pair.place, pair.half);
}

// The node of a discovery cluster's body in the main file, if it is written there.
const YamlNode* ClusterNode(const YamlNode& root, std::string_view name) {
  const YamlNode* discovery = MappingValue(root, "discovery");
  const YamlNode* clusters = discovery ? MappingValue(*discovery, "cluster") : nullptr;
  return clusters ? MappingValue(*clusters, name) : nullptr;
}

}  // namespace

void WarnPrivacyWithoutAuthentication(const YamlNode& root, std::string_view origin,
                                      const SettingsLayers& settings) {
  auto snmp_of = [](const YamlNode* block) {
    return block ? MappingValue(*block, "snmp") : nullptr;
  };
  const std::string place =
      UnusedPrivacy(snmp_of(MappingValue(root, "default")), origin, {&settings.Default});
  if (!place.empty()) logger::Warn(UnusedPrivacyText("default settings", place));
  const YamlNode* shared = MappingValue(root, "shared");
  for (const auto& [name, group] : settings.Shared) {
    const std::string at = UnusedPrivacy(snmp_of(shared ? MappingValue(*shared, name) : nullptr),
                                         origin, {&group, &settings.Default});
    if (at.empty()) continue;
    logger::Warn(UnusedPrivacyText(fmt::format("shared group {}", name), at), "group", name);
  }
}

void WarnPrivacyWithoutAuthentication(const DeviceEntry& entry, const SettingsLayers& settings) {
  if (!entry.Snmp) return;
  Settings own;
  own.Snmp = entry.Snmp;
  auto shared = settings.Shared.find(entry.Group);
  const Settings* group = shared == settings.Shared.end() ? nullptr : &shared->second;
  const std::string place =
      UnusedPrivacy(entry.SnmpNode.get(), entry.Origin, {&own, group, &settings.Default});
  if (place.empty()) return;
  logger::Warn(UnusedPrivacyText(fmt::format("device {}", entry.Name), place), "device",
               entry.Name);
}

void WarnHalfKeyPair(const YamlNode& root, std::string_view origin,
                     const SettingsLayers& settings) {
  auto gnmi_of = [](const YamlNode* block) {
    return block ? MappingValue(*block, "gnmi") : nullptr;
  };
  const HalfPair half =
      HalfKeyPair(gnmi_of(MappingValue(root, "default")), origin, {&settings.Default});
  if (!half.place.empty()) logger::Warn(HalfKeyPairText("default settings", half));
  const YamlNode* shared = MappingValue(root, "shared");
  for (const auto& [name, group] : settings.Shared) {
    const HalfPair at = HalfKeyPair(gnmi_of(shared ? MappingValue(*shared, name) : nullptr),
                                    origin, {&group, &settings.Default});
    if (at.place.empty()) continue;
    logger::Warn(HalfKeyPairText(fmt::format("shared group {}", name), at), "group", name);
  }
}

void WarnHalfKeyPair(const DeviceEntry& entry, const SettingsLayers& settings) {
  if (!entry.Gnmi) return;
  Settings own;
  own.Gnmi = entry.Gnmi;
  auto shared = settings.Shared.find(entry.Group);
  const Settings* group = shared == settings.Shared.end() ? nullptr : &shared->second;
  const HalfPair half =
      HalfKeyPair(entry.GnmiNode.get(), entry.Origin, {&own, group, &settings.Default});
  if (half.place.empty()) return;
  logger::Warn(HalfKeyPairText(fmt::format("device {}", entry.Name), half), "device", entry.Name);
}

void WarnUnknownGroup(const DeviceEntry& entry, const std::map<std::string, Settings>& shared) {
  const YamlNodePtr& node = entry.GroupNode;
  if (!node) return;
  WarnUnknownGroup(entry.Name, node->value, WrittenAt(entry.Origin, PlaceOf(*node)), shared);
}

void WarnUnknownGroup(std::string_view device, std::string_view group, std::string_view place,
                      const std::map<std::string, Settings>& shared) {
  if (group.empty() || shared.contains(std::string(group))) return;
  logger::Warn(fmt::format("device {} {}", device, UnknownGroup(group, place, shared)), "device",
               device, "group", group);
}

// Warned of once the whole file is read: `shared` may come after `discovery`.
void WarnUnknownClusterGroups(const YamlNode& root, std::string_view origin,
                              const config::Config& config) {
  for (const auto& cluster : config.Discovery.Cluster.Items) {
    const YamlNode* body = ClusterNode(root, cluster->Name);
    const YamlNode* group = body ? MappingValue(*body, "group") : nullptr;
    const std::string place = group ? WrittenAt(origin, PlaceOf(*group)) : std::string(origin);
    WarnUnknownGroup(*cluster, place, config.Settings.Shared);
  }
}

void WarnWhollyExcludedRanges(const YamlNode& root, std::string_view origin,
                              const config::Config& config) {
  for (const auto& cluster : config.Discovery.Cluster.Items) {
    const YamlNode* body = ClusterNode(root, cluster->Name);
    const YamlNode* ranges = body ? MappingValue(*body, "range") : nullptr;
    for (std::size_t i = 0; i < cluster->Range.size(); ++i) {
      const AddressPrefix& range = cluster->Range[i];
      if (!WhollyWithin(range, cluster->Exclude)) continue;
      const bool written = ranges && i < ranges->content.size();
      const std::string place =
          written ? WrittenAt(origin, PlaceOf(*ranges->content[i])) : std::string(origin);
      logger::Warn(fmt::format("discovery cluster {}: range {} at {} lies wholly within its "
                               "exclude, so none of its addresses is scanned",
                               cluster->Name, range.Text, place),
                   "cluster", cluster->Name, "range", range.Text);
    }
  }
}

// A proxy may serve the server under a path, so the path is not refused;
// more often it is the write path itself, and every write then fails.
void WarnInfluxEndpointPath(const YamlNode& root, std::string_view origin,
                            const std::optional<Influx>& influx) {
  if (!influx || !HasPath(influx->Endpoint.Value())) return;
  const YamlNode* exports = MappingValue(root, "export");
  const YamlNode* section = exports ? MappingValue(*exports, "influx") : nullptr;
  const YamlNode* endpoint = section ? MappingValue(*section, "endpoint") : nullptr;
  const std::string place = endpoint ? WrittenAt(origin, PlaceOf(*endpoint)) : std::string(origin);
  logger::Warn(fmt::format("export influx endpoint at {} has a path, to which /api/v2/write is "
                           "added: the endpoint is the server's base URL, such as "
                           "http://127.0.0.1:8428, unless a proxy serves the server under that "
                           "path",
                           place));
}

void WarnUnloadedProfile(const DeviceEntry& entry, const Configs& configs) {
  const YamlNodePtr& node = entry.ProfileNode;
  if (!node || configs.Profile.contains(node->value)) return;
  logger::Warn(fmt::format("device {} names profile '{}' at {}, which is not loaded", entry.Name,
                           node->value, WrittenAt(entry.Origin, PlaceOf(*node))),
               "device", entry.Name, "profile", node->value);
}

// A port written into the host is taken as part of the name, which then
// never resolves; the SNMP port has its own key.
void WarnPortInHost(const DeviceEntry& entry) {
  const YamlNodePtr& node = entry.HostNode;
  if (!node) return;
  const std::string_view port = PortInHost(node->value);
  if (port.empty()) return;
  logger::Warn(fmt::format("device {}: host '{}' at {} holds a port, which is not read as "
                           "one: the SNMP port goes under 'snmp: {{port: {}}}'",
                           entry.Name, node->value, WrittenAt(entry.Origin, PlaceOf(*node)), port),
               "device", entry.Name);
}

// The first entry read runs, so the outcome does not depend on which copy
// happens to start last.
void WarnDuplicateDevice(const DeviceEntry& kept, const DeviceEntry& dropped) {
  logger::Warn(fmt::format("device {} at {} is also at {}: the one at {} runs", dropped.Name,
                           EntryPlace(dropped), EntryPlace(kept), EntryPlace(kept)),
               "device", dropped.Name);
}

// The id names the device to the backend, which knows devices by number, and
// labels its records; a typo there mixes two devices' data.
void WarnDeviceId(const DeviceEntry& entry,
                  std::map<std::string, const DeviceEntry*>& entries_by_id) {
  const YamlNodePtr& node = entry.IdNode;
  if (!node || node->value.empty()) return;
  const std::string& id = node->value;
  if (id.find_first_not_of("0123456789") != std::string::npos) {
    logger::Warn(fmt::format("device {}: id '{}' at {} is not a decimal number, which the "
                             "backend knows devices by",
                             entry.Name, id, WrittenAt(entry.Origin, PlaceOf(*node))),
                 "device", entry.Name);
  }
  auto [first, inserted] = entries_by_id.emplace(id, &entry);
  if (inserted) return;
  const DeviceEntry& other = *first->second;
  logger::Warn(fmt::format("device {}: id '{}' at {} is also the id of device {} at {}: their "
                           "records and metrics carry one id",
                           entry.Name, id, WrittenAt(entry.Origin, PlaceOf(*node)), other.Name,
                           WrittenAt(other.Origin, PlaceOf(*other.IdNode))),
               "device", entry.Name);
}

void WarnStrayReports(const Configs& configs) {
  std::set<std::string> named;
  for (const auto& [name, profile] : configs.Profile) {
    named.insert(profile->Reports.begin(), profile->Reports.end());
    // A device that matches the profile runs both reports of a name as one:
    // their records share a measurement and an override of the name changes both.
    std::map<std::string, const Report*> first;
    for (const std::string& group : profile->Reports) {
      auto reports = configs.Reports.find(group);
      if (reports == configs.Reports.end()) continue;
      for (const auto& report : reports->second) {
        auto [kept, inserted] = first.emplace(report->Name, report.get());
        if (inserted || kept->second->Origin == report->Origin) continue;
        const Report& held = *kept->second;
        logger::Warn(fmt::format("report {} at {} is also at {}, and profile {} at {} names "
                                 "both documents: a device runs both as one report of that name",
                                 report->Name, report->WrittenAt(), held.WrittenAt(), name,
                                 WrittenAt(profile->Origin, profile->Metadata.Place)),
                     "report", report->Name, "profile", name);
      }
    }
  }
  for (const auto& [name, place] : configs.ReportsAt) {
    if (named.contains(name)) continue;
    logger::Warn(fmt::format("reports document {} at {} is named by no profile: no device runs "
                             "its reports (a profile names reports documents under `reports`)",
                             name, place),
                 "document", name);
  }
}

void WarnIndexNamesApartByCase(const Configs& configs) {
  for (const auto& [group, reports] : configs.Reports) {
    for (const auto& report : reports) {
      // By index name in lower case, the entries of each spelling in
      // document order, one per spelling.
      std::map<std::string, std::vector<const CombineIndex*>> spellings;
      for (const auto& entry : report->Combine.Items) {
        auto& entries = spellings[ToLower(entry->Index)];
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const CombineIndex* e) { return e->Index == entry->Index; })) {
          entries.push_back(entry.get());
        }
      }
      for (const auto& [lower, entries] : spellings) {
        if (entries.size() < 2) continue;
        std::vector<std::string> names;
        for (const CombineIndex* entry : entries) {
          names.push_back(fmt::format("'{}' (entry {})", entry->Index, entry->Name));
        }
        logger::Warn(fmt::format("report {} at {}: its combine entries name the index {}, which "
                                 "differ only in letter case: their tables pair by position, not "
                                 "by index; write '{}' in each",
                                 report->Name, report->WrittenAt(), fmt::join(names, " and "),
                                 entries.front()->Index),
                     "report", report->Name);
      }
    }
  }
}

void WarnSampleWithoutInterval(const Configs& configs) {
  for (const auto& [group, sources] : configs.Sources) {
    for (const auto& source : sources) {
      if (source->Mode != "SAMPLE" || source->Extra.SampleInterval.count() != 0) continue;
      logger::Warn(fmt::format("gNMI source {} at {} is in mode SAMPLE without "
                               "extra.sample_interval: its subscription fails, and the reports "
                               "that read it do not start",
                               source->Name, WrittenAt(source->Origin, source->Place)),
                   "source", source->Name);
    }
  }
}

}  // namespace zendor::config
