/*
 * Checks a device's override block against the reports its profiles run, and returns warnings as
 * text without changing anything. It reports three kinds of problem: override names that match no
 * report, metric names that match no field of a report without a script, and filter keys that are
 * not a join index of a report. A filter on a valid join index is still checked for tables the
 * report pairs by position under another index name. Each warning gives where the override was
 * written and a nearest-name suggestion.
 */
#include "device/override_names.h"

#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/text/nearest_key.h"
#include "config/yaml/yaml_node.h"

namespace zendor::device {

namespace {

using NameSet = std::set<std::string, std::less<>>;

// With no origin there is no place text. With an origin but no recorded place it reads " in
// <origin>"; otherwise " at " and the written position.
std::string OverridePlaceText(const config::OverridePlaces& places, const config::Place* place) {
  if (places.Origin.empty()) return "";
  // An override of a control request has no lines.
  if (place == nullptr) return " in " + places.Origin;
  return " at " + config::WrittenAt(places.Origin, *place);
}

template <class Key>
const config::Place* PlaceFor(const std::map<Key, config::Place>& places, const Key& key) {
  auto found = places.find(key);
  return found == places.end() ? nullptr : &found->second;
}

std::string NearestNameText(std::string_view name, const NameSet& known) {
  // The suggestion comes from the known name nearest to the one given.
  return config::DidYouMean(config::NearestKey(name, known));
}

// The join index OIDs of the sources that poll the report's fields.
NameSet JoinIndexes(const config::Report& report, const SourceOf& source_of) {
  // A set, so every index appears once, in sorted order.
  NameSet indexes;
  for (const config::Dependency& dependency : report.Dependencies()) {
    // Dependencies without an OID have no source to ask for a join.
    if (dependency.OID.empty()) continue;
    auto source = source_of(dependency.OID);
    if (source && source->Join.InUse()) indexes.insert(source->Join.Index);
  }
  return indexes;
}

// Why two tables pair by position, in the words of the report's document:
// the index of a report without `combine` is none the user wrote.
std::string IndexNamesText(const config::IndexNames& names, const std::string& narrowed,
                           const std::string& other) {
  for (const auto& [table, name] : names) {
    // The first table under the implicit index decides the wording, since the user never wrote
    // that name. Otherwise both index names are quoted; both tables come from the same names map,
    // so the lookups find them.
    if (name != config::kImplicitIndex) continue;
    return fmt::format("without `combine` the report reads its first table, {}, under an index "
                       "of its own",
                       table);
  }
  return fmt::format("index names '{}' and '{}'", names.at(narrowed), names.at(other));
}

// A filter narrows the rows of its table alone: a table the report reads
// under another index name is paired with it by position, so each record
// would join rows of different indexes.
std::vector<std::string> PairedByPosition(const std::string& report_name,
                                          const config::Report& report, const std::string& filter,
                                          const std::string& place, const SourceOf& source_of) {
  const config::IndexNames names = report.TableIndexNames();
  std::vector<std::string> warnings;
  // Every table whose source joins on the filter is warned against each table under a different
  // index name. For tables A ("x", filtered) and B ("y"), that is one warning naming A and B; a
  // table sharing A's name is skipped.
  for (const auto& [narrowed, narrowed_name] : names) {
    auto source = source_of(narrowed);
    if (!source || !source->Join.InUse() || source->Join.Index != filter) continue;
    for (const auto& [table, name] : names) {
      if (name == narrowed_name) continue;
      warnings.push_back(fmt::format(
          "override filter '{}' of report {}{} narrows the rows of table {}, which the report "
          "pairs by position with table {} ({}): a record would join rows of different "
          "indexes; give both tables one index name under `combine`",
          filter, report_name, place, narrowed, table,
          IndexNamesText(names, narrowed, table)));
    }
  }
  return warnings;
}

}  // namespace

std::vector<std::string> UnknownOverrideNames(
    const config::Override& override_block,
    const std::vector<std::shared_ptr<const config::Report>>& reports, const SourceOf& source_of) {
  const config::OverridePlaces& places = override_block.Places;
  // If two reports share a name, emplace keeps the first one given.
  std::map<std::string, std::shared_ptr<const config::Report>> by_name;
  NameSet report_names;
  for (const auto& report : reports) {
    by_name.emplace(report->Name, report);
    report_names.insert(report->Name);
  }
  std::vector<std::string> warnings;
  for (const auto& [name, custom] : override_block.Reports) {
    auto found = by_name.find(name);
    if (found == by_name.end()) {
      warnings.push_back(fmt::format("override of report '{}'{}: the device's profiles have no "
                                     "such report{}",
                                     name, OverridePlaceText(places, PlaceFor(places.Reports, name)),
                                     NearestNameText(name, report_names)));
      continue;
    }
    // An override without a change only has its report name checked.
    if (!custom.Change) continue;
    const config::Report& report = *found->second;
    // A script report's fields are not checked against the override's metrics.
    if (report.Script == nullptr) {
      NameSet labels;
      for (const auto& field : report.Fields.Items) labels.insert(field->Label);
      for (const auto& [metric, enabled] : custom.Change->Metrics) {
        if (labels.contains(metric)) continue;
        warnings.push_back(fmt::format(
            "override metric '{}' of report {}{}: the report has no such field{}", metric, name,
            OverridePlaceText(places, PlaceFor(places.Metrics, std::pair(name, metric))),
            NearestNameText(metric, labels)));
      }
    }
    if (custom.Change->InterfaceFilter.empty()) continue;
    const NameSet indexes = JoinIndexes(report, source_of);
    for (const auto& [filter, values] : custom.Change->InterfaceFilter) {
      const std::string place =
          OverridePlaceText(places, PlaceFor(places.Filters, std::pair(name, filter)));
      // A join index is a valid filter key, yet its table may still be paired by position with
      // another, so those warnings are added instead.
      if (indexes.contains(filter)) {
        auto paired = PairedByPosition(name, report, filter, place, source_of);
        warnings.insert(warnings.end(), paired.begin(), paired.end());
        continue;
      }
      // Lists the report's join indexes, comma-separated, or says it reads no joined table.
      std::string known = indexes.empty() ? "it reads no joined table"
                                          : fmt::format("its join indexes: {}",
                                                        fmt::join(indexes, ", "));
      warnings.push_back(fmt::format(
          "override filter '{}' of report {}{}: a filter's key is the index OID of a joined "
          "table the report reads ({}){}",
          filter, name, place, known, NearestNameText(filter, indexes)));
    }
  }
  return warnings;
}

}  // namespace zendor::device
