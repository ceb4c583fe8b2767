#include "config/main/load_warnings.h"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/ascii_case.h"
#include "config/text/nearest_key.h"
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

}  // namespace

void WarnUnknownGroup(const DeviceEntry& entry, const std::map<std::string, Settings>& shared) {
  const YamlNodePtr& node = entry.GroupNode;
  if (!node) return;
  WarnUnknownGroup(entry.Name, node->value, WrittenAt(entry.Origin, *node), shared);
}

void WarnUnknownGroup(std::string_view device, std::string_view group, std::string_view place,
                      const std::map<std::string, Settings>& shared) {
  if (group.empty() || shared.contains(std::string(group))) return;
  logger::Warn(fmt::format("device {} {}", device, UnknownGroup(group, place, shared)), "device",
               device, "group", group);
}

void WarnUnknownGroup(const Cluster& cluster, std::string_view place,
                      const std::map<std::string, Settings>& shared) {
  if (cluster.Group.empty() || shared.contains(cluster.Group)) return;
  logger::Warn(fmt::format("discovery cluster {} {}", cluster.Name,
                           UnknownGroup(cluster.Group, place, shared)),
               "cluster", cluster.Name, "group", cluster.Group);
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
                                 report->Name, report->Place(), held.Place(), name,
                                 WrittenAt(profile->Origin, profile->Metadata.Line,
                                           profile->Metadata.Column)),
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
                                 report->Name, report->Place(), fmt::join(names, " and "),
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
                               source->Name,
                               WrittenAt(source->Origin, source->Line, source->Column)),
                   "source", source->Name);
    }
  }
}

}  // namespace zendor::config
