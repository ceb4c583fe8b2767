#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/combine_index.h"
#include "config/device_override.h"
#include "config/field.h"
#include "config/interval.h"
#include "config/keyed_list.h"
#include "config/script_checker.h"
#include "config/source.h"
#include "config/source_map.h"
#include "config/yaml/place.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

struct IncludeDocument;

// One polled object a report reads: an SNMP OID or a gNMI path.
struct Dependency {
  std::string OID;
  std::string Path;
  bool Metric = false;

  auto operator<=>(const Dependency&) const = default;
};

// A report's Starlark script, written inline or kept in a file of the same
// tree.
struct Script {
  // "starlark" once decoded.
  std::string Type;
  std::string Code;
  // For an external script: its path relative to the document's directory.
  // The scanner reads the file into Code.
  std::string File;
  // The walk path of the file that holds Code, and the line there of its
  // first line.
  std::string Path;
  int Line = 1;

  // Code behind blank lines, so that the interpreter's positions are those
  // of the file that holds it.
  std::string Placed() const { return std::string(Line > 1 ? Line - 1 : 0, '\n') + Code; }

  // The calls source.lookup("<oid>") and source.select("<path>") with one
  // string literal as their only argument, in the order of the code. Code
  // that does not parse has none.
  std::vector<Dependency> Dependencies() const;
};

// Metric names, safe for concurrent use.
class MetricNameSet {
 public:
  MetricNameSet() = default;
  MetricNameSet(const MetricNameSet& other) : names_(other.Names()) {}
  MetricNameSet& operator=(const MetricNameSet&) = delete;

  void Add(const std::string& name);
  bool Contains(const std::string& name) const;
  std::set<std::string> Names() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> names_;
};

// Includes by name; sources of every source group by name.
using IncludesByName = std::map<std::string, std::shared_ptr<const IncludeDocument>>;
using SourcesByName = std::map<std::string, std::vector<std::shared_ptr<const Source>>>;

// The index name of the combine entry a report without any gets: internal,
// no document writes it.
inline constexpr std::string_view kImplicitIndex = "$index0";

// A report: fields, combine indexes, includes, a script, an interval and the
// names of the sources it reads by name.
struct Report {
  std::string Name;
  List<Field> Fields;
  List<CombineIndex> Combine;
  std::vector<std::string> Include;
  std::shared_ptr<const config::Script> Script;
  config::Interval Interval;
  std::vector<std::string> Sources;
  // The interface-metadata period; set for a device.
  config::Interval MetadataInterval;
  // The document the report came from, and where the report's body starts
  // there.
  std::string Origin;
  config::Place Place;
  // Set for a device: metrics switched off, and per-name filters.
  std::shared_ptr<MetricNameSet> DisabledMetrics;
  std::map<std::string, std::vector<std::string>> FilteredMetrics;

  // "<origin>:<line>:<column>", or the origin alone for a report made in code.
  std::string WrittenAt() const;

  // A copy for one device: new field and combine lists holding the same
  // items, the same script, includes and source names, its own metric sets.
  Report Clone() const;

  // The field OIDs (with their metric flags) and the script's calls, sorted
  // by OID then path, each distinct dependency once.
  std::vector<Dependency> Dependencies() const;

  // For a report without combine entries that reads a table: the entry
  // "$table0" on the first table its fields read, index kImplicitIndex.
  std::optional<CombineIndex> ImplicitCombine() const;
  // Every table the fields read, under its last combine entry's index name,
  // else "": tables under different names pair by position. The implicit
  // entry counts once preparation has added it.
  IndexNames TableIndexNames() const;

  // Every problem of the report: its interval, its fields and those of its
  // includes against the source map, its includes and named sources.
  std::vector<kit::errors::Error> Validate(const SourceMap& source_map,
                                           const IncludesByName& includes,
                                           const SourcesByName& sources) const;

  // The inspect entry of a report that does not run: "change", "name",
  // "origin" and "type" ("inactive-report"), in that order. change null
  // writes null; a change keeps its members' declared order, with null for
  // an absent interval block or an empty map.
  nlohmann::ordered_json Inspect(const Change* change) const;
};

// Report-group name to the group's reports in document order.
using ReportGroups = std::map<std::string, std::vector<std::shared_ptr<const Report>>>;

// Checks the text of a report script: its syntax ("script syntax error:
// <error>", naming the file and the line in it), and that it defines one of the
// functions a report calls ("script at <file>:<line> defines neither
// process(record, row) nor execute(report)").
kit::errors::Error CheckReportScript(const Script& script, const ScriptChecker& checker);

// A scalar tagged !starlark (its code, checked by CheckReportScript) or a mapping tagged
// !external with `type` "starlark" and `file`. Positioned errors: "invalid
// script type: <type>", "invalid script node <tag>".
kit::errors::Result<Script> DecodeScript(const YamlNode& node, const ScriptChecker& checker,
                                         std::string_view origin = "");

// The report's keys; Origin is set by the caller, origin names the document
// in script errors.
kit::errors::Result<Report> DecodeReport(const YamlNode& node, const ScriptChecker& checker,
                                         std::string_view origin = "");

}  // namespace zendor::config
