/*
 * Looks up each SNMP value kind's source by exact OID in the matching map of a SourceMap, then
 * validates the value's OIDs against that source. Validate gathers every problem instead of
 * stopping at the first. It still checks the OID's shape when no source is found, so one field can
 * give several errors, always in the same order.
 */
#include "config/field_value.h"

#include <algorithm>

#include "config/text/split_text.h"
#include "config/yaml/yaml_node.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// A plain exact-key lookup: an OID that is not registered gives null, and each caller turns that
// into its own message.
std::shared_ptr<const Source> Find(
    const std::map<std::string, std::shared_ptr<const Source>>& sources, const std::string& oid) {
  auto found = sources.find(oid);
  return found == sources.end() ? nullptr : found->second;
}

}  // namespace

std::shared_ptr<const Source> TableValue::Source(const SourceMap& sources) const {
  return Find(sources.SnmpTables, Table);
}

std::vector<errors::Error> TableValue::Validate(const SourceMap& sources) const {
  std::vector<errors::Error> problems;
  auto source = Source(sources);
  if (!source) problems.push_back(errors::Errorf("no source found for table OID {}", Table));
  // The column is the text after the last dot. With no dot, rfind gives npos, and npos + 1 wraps
  // to 0, so the whole value becomes the column. For example, table 1.3.6.1.2.1.2.2 with value
  // 1.3.6.1.2.1.2.2.1.10 gives column 10, and the value then matches table + ".1." + "10".
  std::string column = Value.substr(Value.rfind('.') + 1);
  if (Value != Table + ".1." + column) {
    problems.push_back(errors::Errorf(
        "value OID {} must be of the form table OID ({}) then 1 then the column", Value, Table));
  }
  // A joined table holds only the columns its groups fetch.
  if (source && source->Join.InUse() && !source->Join.Fetches(Value)) {
    // The join check runs only when a source was found, so a missing source adds no third problem.
    problems.push_back(errors::Errorf(
        "value OID {} is in no group of the join of source {} at {}, so no row holds it", Value,
        source->Name, WrittenAt(source->Origin, source->Join.Place)));
  }
  return problems;
}

std::shared_ptr<const Source> GroupValue::Source(const SourceMap& sources) const {
  return Find(sources.SnmpGroups, Group);
}

std::vector<errors::Error> GroupValue::Validate(const SourceMap& sources) const {
  std::vector<errors::Error> problems;
  auto source = Source(sources);
  if (!source) problems.push_back(errors::Errorf("no source found for group OID {}", Group));
  // Splitting into components, instead of comparing text prefixes, stops group 1.3.6.1.2.1.2 from
  // matching value 1.3.6.1.2.1.25.1. A value equal to its group counts as a descendant.
  auto group = SplitText(Group, '.');
  auto value = SplitText(Value, '.');
  if (group.size() > value.size() || !std::equal(group.begin(), group.end(), value.begin())) {
    problems.push_back(
        errors::Errorf("value OID {} is not a descendent of group OID {}", Value, Group));
  }
  // An empty fetch list sets no limit. Otherwise the value must appear in the list exactly as
  // written.
  if (source && !source->List.empty() &&
      std::find(source->List.begin(), source->List.end(), Value) == source->List.end()) {
    problems.push_back(
        errors::Errorf("value OID {} is not in fetch list of group OID {} defined in {}", Value,
                       Group, source->Origin));
  }
  return problems;
}

std::shared_ptr<const Source> ScalarValue::Source(const SourceMap& sources) const {
  return Find(sources.SnmpValues, Value);
}

std::vector<errors::Error> ScalarValue::Validate(const SourceMap& sources) const {
  // A scalar has no OID shape to check, so a missing source is its only possible problem.
  if (Source(sources)) return {};
  return {errors::Errorf("no source found for value OID {}", Value)};
}

}  // namespace zendor::config
