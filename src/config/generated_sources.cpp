/*
 * Builds polled sources for OIDs that report fields read but no given source covers, and records
 * which reports name each source. GenerateMissingSources passes each report's own fields, and then
 * those of each include it names, through one lambda. That lambda either creates a source, filed
 * under the first group to need it, or widens the source already made.
 */
#include "config/generated_sources.h"

#include <algorithm>
#include <set>

#include "config/documents.h"

namespace zendor::config {

namespace {

// The kind, OID and fetch-list entry of a field that needs a polled source.
struct Need {
  std::string Kind;
  std::string OID;
  std::string Member;
};

// Config and status fields need no source, and the trailing return covers a kind outside the
// listed cases.
std::optional<Need> NeedOf(const Value& value) {
  switch (value.Kind()) {
    case ValueKind::Table:
      return Need{"table", value.OID(), static_cast<const TableValue&>(value).Value};
    case ValueKind::Group:
      return Need{"group", value.OID(), static_cast<const GroupValue&>(value).Value};
    case ValueKind::Scalar:
      return Need{"scalar", value.OID(), ""};
    case ValueKind::Config:
    case ValueKind::Status:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

SourceGroups GenerateMissingSources(const ReportGroups& reports, const IncludesByName& includes,
                                    const SourceGroups& sources) {
  std::set<std::string> covered;
  for (const auto& [group, list] : sources) {
    for (const auto& source : list) covered.insert(source->OID);
  }
  // Kind, then OID, to the generated source, with the group it went to.
  std::map<std::string, std::map<std::string, std::shared_ptr<Source>>> generated;
  // Keeps each group's sources in the order first needed, and groups that needed nothing never
  // appear in the result.
  std::map<std::string, std::vector<std::shared_ptr<Source>>> by_group;

  auto consider = [&](const std::string& group, const Report& report, const Field& field) {
    auto need = NeedOf(*field.Value);
    if (!need || covered.contains(need->OID)) return;
    // The key is the kind as well as the OID, so an OID read as a table by one field and as a
    // scalar by another gives two sources that share a name.
    auto& source = generated[need->Kind][need->OID];
    if (!source) {
      source = std::make_shared<Source>();
      source->Name = need->OID;
      source->OID = need->OID;
      source->Kind = need->Kind;
      source->Interval = report.Interval;
      if (need->Kind != "scalar") source->List.push_back(need->Member);
      source->Origin = group + " (auto-generated)";
      by_group[group].push_back(source);
      return;
    }
    if (need->Kind != "scalar" &&
        std::find(source->List.begin(), source->List.end(), need->Member) == source->List.end()) {
      source->List.push_back(need->Member);
    }
    // For example, reports at 30s and 10s end with a 10s source, and a single report without a
    // delay clears the delay for all of them.
    source->Interval.Period = std::min(source->Interval.Period, report.Interval.Period);
    if (!report.Interval.Delay) source->Interval.Delay = false;
  };

  for (const auto& [group, list] : reports) {
    for (const auto& report : list) {
      for (const auto& field : report->Fields.Items) consider(group, *report, *field);
      for (const std::string& name : report->Include) {
        auto include = includes.find(name);
        if (include == includes.end()) continue;
        for (const auto& field : include->second->Fields.Items) consider(group, *report, *field);
      }
    }
  }
  SourceGroups result;
  for (auto& [group, list] : by_group) {
    result[group].assign(list.begin(), list.end());
  }
  return result;
}

void LinkSourcesToReports(const ReportGroups& reports, SourceGroups& sources) {
  for (const auto& [group, list] : reports) {
    for (const auto& report : list) {
      for (const std::string& name : report->Sources) {
        for (auto& [source_group, group_sources] : sources) {
          for (auto& source : group_sources) {
            if (source->Name != name) continue;
            // The report name goes onto a fresh copy, so holders of the old pointer keep the old
            // Reports list.
            auto linked = std::make_shared<Source>(*source);
            linked->Reports.push_back(report->Name);
            source = std::move(linked);
          }
        }
      }
    }
  }
}

}  // namespace zendor::config
