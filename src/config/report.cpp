/*
 * Decodes report YAML nodes into Report values and answers questions about a decoded report.
 * Decoding walks the report's keys, and an inline Starlark script is checked through a
 * ScriptChecker as it is decoded. Dependencies merges field OIDs with the source.lookup and
 * source.select calls found by parsing the script. ImplicitCombine and TableIndexNames derive how
 * tables pair under combine indexes. Validate collects every problem against the source map, the
 * includes and the sources, and Inspect writes an ordered JSON entry for a report that does not
 * run. MetricNameSet guards its names with a mutex, and Clone gives each copy its own set.
 */
#include "config/report.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/documents.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_error.h"
#include "config/text/nearest_key.h"
#include "lib/starlark/parser.h"
#include "lib/starlark/walk.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// The dependency a call of the form ident.attr("literal") gives, if any.
std::optional<Dependency> SourceCall(const starlark::syntax::Node& node) {
  using namespace starlark::syntax;
  // Only a call node qualifies: source.lookup("1.2.3") gives a dependency with OID "1.2.3", while
  // source.lookup(x) or a call with two arguments gives none.
  if (node.kind != Kind::kCall) return std::nullopt;
  const auto& call = static_cast<const Call&>(node);
  // The callee must be an attribute access, and the call must have exactly one argument; keyword
  // or non-literal arguments are rejected below.
  if (call.fn->kind != Kind::kDot || call.args.size() != 1) return std::nullopt;
  const auto& dot = static_cast<const Dot&>(*call.fn);
  const Arg& arg = call.args.front();
  if (dot.x->kind != Kind::kIdent || arg.kind != Arg::Kind::kPositional ||
      arg.value->kind != Kind::kLiteral) {
    return std::nullopt;
  }
  const auto& literal = static_cast<const Literal&>(*arg.value);
  // A literal that is not a string, such as a number, is not a dependency.
  if (literal.tok != starlark::Tok::kString) return std::nullopt;
  std::string callee = static_cast<const Ident&>(*dot.x).name + "." + dot.name;
  // lookup fills only OID and select fills only Path; a script call never sets Metric.
  if (callee == "source.lookup") return Dependency{literal.text, "", false};
  if (callee == "source.select") return Dependency{"", literal.text, false};
  return std::nullopt;
}

nlohmann::ordered_json IntervalJson(const Interval& interval) {
  // Period is written as the duration's tick count; the test's 30s comes out as 30000000000.
  return {{"Period", interval.Period.count()}, {"Delay", interval.Delay}};
}

// An empty map stands for an unset one.
template <class Map, class ValueJson>
nlohmann::ordered_json MapJson(const Map& map, ValueJson value_json) {
  // Returning nullptr makes the JSON value null, so an empty map and an unset one read the same.
  if (map.empty()) return nullptr;
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // Keys follow the map's own iteration order: the test writes "used" before "free" and reads them
  // back as free, then used.
  for (const auto& [key, value] : map) object[key] = value_json(value);
  return object;
}

nlohmann::ordered_json ChangeJson(const Change& change) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // Setting the key to null first fixes its position in the ordered object, and the later
  // assignment keeps that position when an interval is present.
  json["Interval"] = nullptr;
  if (change.Interval) {
    json["Interval"] = {{"Snmp", IntervalJson(change.Interval->Snmp)},
                        {"Gnmi", IntervalJson(change.Interval->Gnmi)},
                        {"Metadata", IntervalJson(change.Interval->Metadata)}};
  }
  json["Metrics"] = MapJson(change.Metrics, [](const EnabledMetric& metric) {
    // Enabled is written as its underlying integer; the test shows True as 1 and False as 2.
    return nlohmann::ordered_json{{"Enabled", static_cast<int>(metric.Enabled)}};
  });
  json["InterfaceFilter"] = MapJson(change.InterfaceFilter, [](const auto& names) {
    return nlohmann::ordered_json(names);
  });
  json["PollingInterval"] = MapJson(change.PollingInterval, [](const std::string& text) {
    return nlohmann::ordered_json(text);
  });
  return json;
}

}  // namespace

std::vector<Dependency> Script::Dependencies() const {
  std::vector<Dependency> dependencies;
  // Code that fails to parse yields no dependencies rather than an error; syntax problems are
  // reported by CheckReportScript.
  auto file = starlark::Parse("", Code);
  if (!file) return dependencies;
  // Each visited node is tested, and matches are appended in the order the walk reaches them.
  starlark::syntax::Walk(**file, [&](const starlark::syntax::Node& node) {
    if (auto dependency = SourceCall(node)) dependencies.push_back(std::move(*dependency));
    return true;
  });
  return dependencies;
}

void MetricNameSet::Add(const std::string& name) {
  // Every method takes the same mutex; Names returns a copy, so callers can iterate it without
  // holding the lock.
  std::lock_guard lock(mutex_);
  names_.insert(name);
}

bool MetricNameSet::Contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return names_.contains(name);
}

std::set<std::string> MetricNameSet::Names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

std::string Report::WrittenAt() const {
  // A line of 0 means no place was recorded, as for a report built in code, so only the origin is
  // returned.
  return Place.Line > 0 ? config::WrittenAt(Origin, Place) : Origin;
}

Report Report::Clone() const {
  // The member-wise copy shares the field and combine items and the script pointer. Only
  // DisabledMetrics is replaced, so a device adding a disabled metric does not affect other
  // clones. A null source set still gets a fresh empty set.
  Report clone = *this;
  clone.DisabledMetrics = DisabledMetrics ? std::make_shared<MetricNameSet>(*DisabledMetrics)
                                          : std::make_shared<MetricNameSet>();
  return clone;
}

std::vector<Dependency> Report::Dependencies() const {
  std::vector<Dependency> dependencies;
  for (const auto& field : Fields.Items) {
    // A field whose value has no OID adds nothing.
    std::string oid = field->Value->OID();
    if (!oid.empty()) dependencies.push_back(Dependency{oid, "", field->Metric});
  }
  if (Script) {
    auto calls = Script->Dependencies();
    dependencies.insert(dependencies.end(), calls.begin(), calls.end());
  }
  // Sorting and unique use the defaulted ordering (OID, then Path, then Metric). As a result,
  // {"1.2", "", true} and {"1.2", "", false} both stay, and only exact duplicates collapse.
  std::sort(dependencies.begin(), dependencies.end());
  dependencies.erase(std::unique(dependencies.begin(), dependencies.end()), dependencies.end());
  return dependencies;
}

std::optional<CombineIndex> Report::ImplicitCombine() const {
  // Any explicit combine entry rules out the implicit one.
  if (!Combine.Items.empty()) return std::nullopt;
  for (const auto& field : Fields.Items) {
    // Scalar fields are skipped, and the first table field decides the entry; the loop returns on
    // it.
    if (field->Value->Kind() != ValueKind::Table) continue;
    return CombineIndex{
        .Name = "$table0", .Table = field->Value->OID(), .Index = std::string(kImplicitIndex)};
  }
  return std::nullopt;
}

IndexNames Report::TableIndexNames() const {
  IndexNames names;
  for (const auto& field : Fields.Items) {
    // emplace leaves an existing key alone, so a table read by several fields appears once and
    // starts with "".
    if (field->Value->Kind() == ValueKind::Table) names.emplace(field->Value->OID(), "");
  }
  for (const auto& entry : Combine.Items) {
    // Later entries for the same table overwrite earlier ones, so the last one wins; entries for
    // tables no field reads find nothing and are dropped.
    if (auto found = names.find(entry->Table); found != names.end()) found->second = entry->Index;
  }
  return names;
}

nlohmann::ordered_json Report::Inspect(const Change* change) const {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  // "change" is set to null first so that it stays the first key whether or not a change is given.
  entry["change"] = nullptr;
  if (change) entry["change"] = ChangeJson(*change);
  entry["name"] = Name;
  entry["origin"] = Origin;
  entry["type"] = "inactive-report";
  return entry;
}

std::vector<errors::Error> Report::Validate(const SourceMap& source_map,
                                            const IncludesByName& includes,
                                            const SourcesByName& sources) const {
  std::vector<errors::Error> problems;
  // This is run over the report's own fields with an empty detail, and over each include's fields
  // with " (include <name>)" appended to every message.
  auto validate_fields = [&](const List<Field>& fields, const std::string& detail) {
    for (const auto& field : fields.Items) {
      for (const auto& problem : field->Validate(source_map)) {
        problems.push_back(
            errors::Errorf("{} of report {} loaded from {}{}", problem, Name, Origin, detail));
      }
      auto source = field->Source(source_map);
      // The delay warning fires only when the report has no delay of its own but the field's
      // source has one.
      if (!Interval.Delay && source && source->Interval.Delay) {
        problems.push_back(
            errors::Errorf("source {} for field {} of report {} loaded from {}{} will cause "
                           "initial delay",
                           source->Name, field->Label, Name, Origin, detail));
      }
    }
  };
  // An invalid interval is recorded without stopping the checks, so one call returns every problem
  // at once.
  if (!Interval.Valid()) {
    problems.push_back(errors::Errorf("report {} loaded from {} has no interval", Name, Origin));
  }
  validate_fields(Fields, "");
  for (const std::string& include : Include) {
    auto found = includes.find(include);
    if (found == includes.end()) {
      problems.push_back(errors::Errorf("report {} loaded from {} references include {} which "
                                        "was not found",
                                        Name, Origin, include));
      // An include that is missing has no fields to check, so the loop moves on after reporting
      // it.
      continue;
    }
    validate_fields(found->second->Fields, " (include " + include + ")");
  }
  for (const std::string& name : Sources) {
    auto found = sources.find(name);
    // A source name must match exactly one source across the groups: 0 gives "not found", and 2 or
    // more give "non-unique".
    size_t count = found == sources.end() ? 0 : found->second.size();
    if (count == 0) {
      problems.push_back(errors::Errorf(
          "report {} loaded from {} references source {} which was not found", Name, Origin, name));
    } else if (count > 1) {
      problems.push_back(errors::Errorf(
          "report {} loaded from {} references non-unique source name {}", Name, Origin, name));
    }
  }
  return problems;
}

errors::Error CheckReportScript(const Script& script, const ScriptChecker& checker) {
  // Both checks receive Placed() so that the checker's line numbers are those of the file holding
  // the code.
  if (auto err = checker.CheckSyntax(script.Path, script.Placed())) {
    return errors::Errorf("script syntax error: {}", err);
  }
  auto globals = checker.Globals(script.Path, script.Placed());
  if (!globals) return errors::Errorf("script error: {}", globals.error());
  // These are the two entry points a report script may define.
  const std::set<std::string, std::less<>> calls{"execute", "process"};
  // Defining either name among the globals is enough.
  if (std::ranges::any_of(*globals, [&](const std::string& name) { return calls.contains(name); })) return {};
  std::string near;
  for (const std::string& name : *globals) {
    // near keeps the first non-empty result of NearestKey; once it is set, later globals are not
    // consulted.
    if (near.empty()) near = NearestKey(name, calls);
  }
  return errors::Errorf("script at {}:{} defines neither process(record, row) nor execute(report){}",
                        script.Path, script.Line,
                        DidYouMean(near));
}

errors::Result<Script> DecodeScript(const YamlNode& node, const ScriptChecker& checker,
                                    std::string_view origin) {
  Script script;
  // An inline script must be a scalar; a !starlark mapping falls through to "invalid script node
  // !starlark".
  if (node.tag == "!starlark" && node.IsScalar()) {
    script.Type = "starlark";
    script.Code = node.value;
    script.Path = origin;
    // A block scalar's text starts on the line after its indicator.
    const bool block = node.style == YamlStyle::Literal || node.style == YamlStyle::Folded;
    script.Line = node.line + (block ? 1 : 0);
    // Only inline code is checked here; an !external script returns with an empty Code, which the
    // scanner fills later.
    if (auto err = CheckReportScript(script, checker)) return tl::unexpected(err);
    return script;
  }
  if (node.tag == "!external" && node.IsMapping()) {
    // The mapping's entries are walked with file and type as its keys, each decoded as text into
    // the script.
    auto err = WalkEntries(node, {"file", "type"}, [&](const std::string& key, const YamlNode& value) -> errors::Error {
      if (key == "file") return Assign(DecodeText(value), script.File);
      if (key == "type") return Assign(DecodeText(value), script.Type);
      return {};
    });
    if (err) return tl::unexpected(err);
    // A missing type leaves Type empty and also fails here, as "invalid script type: " with
    // nothing after it.
    if (script.Type != "starlark") {
      return tl::unexpected(NodeErrorf(node, "invalid script type: {}", script.Type));
    }
    return script;
  }
  return tl::unexpected(NodeErrorf(node, "invalid script node {}", node.tag));
}

errors::Result<Report> DecodeReport(const YamlNode& node, const ScriptChecker& checker,
                                    std::string_view origin) {
  Report report;
  // Place is recorded before the keys are decoded, so WrittenAt can point at the report's body.
  report.Place = PlaceOf(node);
  // Each key has its own decoder, and the first error any of them returns ends decoding.
  auto err = DecodeRecord(
      node, "report",
      {{"fields", [&](const YamlNode& v) { return DecodeList(v, "fields", report.Fields, DecodeField); }},
       {"combine",
        [&](const YamlNode& v) { return DecodeList(v, "combine", report.Combine, DecodeCombineIndex); }},
       {"include", [&](const YamlNode& v) { return Assign(DecodeTexts(v), report.Include); }},
       {"script",
        [&](const YamlNode& v) -> errors::Error {
          // origin is passed through so that script errors name the document; the report's Origin
          // field is left for the caller.
          auto script = DecodeScript(v, checker, origin);
          if (!script) return script.error();
          // The script is kept behind a shared const pointer, so Clone's copies share it.
          report.Script = std::make_shared<const Script>(std::move(*script));
          return {};
        }},
       {"interval", [&](const YamlNode& v) { return Assign(DecodeInterval(v), report.Interval); }},
       {"sources", [&](const YamlNode& v) { return Assign(DecodeTexts(v), report.Sources); }}});
  if (err) return tl::unexpected(err);
  return report;
}

}  // namespace zendor::config
