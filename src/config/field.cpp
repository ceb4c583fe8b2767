#include "config/field.h"

#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_error.h"
#include "config/yaml/yaml_keys.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Tries the table, group and scalar forms in turn; a form that does not
// decode only moves on to the next. An OID that is no OID fails every form
// and is named rather than the field as a whole.
errors::Result<std::shared_ptr<const Value>> DecodeSnmpValue(const YamlNode& node) {
  // A form that is taken ends the tries; the keys of the others are known all the same.
  KeyTrace::Note(node, {"table", "group", "value"});
  errors::Error bad_oid;
  auto oid = [&](const YamlNode& v, std::string& out) {
    errors::Error err = Assign(DecodeOid(v), out);
    if (err && !bad_oid) bad_oid = err;
    return err;
  };
  auto table = std::make_shared<TableValue>();
  auto err = DecodeRecord(node, "table field",
                          {{"table", [&](const YamlNode& v) { return oid(v, table->Table); }},
                           {"value", [&](const YamlNode& v) { return oid(v, table->Value); }}});
  if (!err && !table->Table.empty()) return table;
  auto group = std::make_shared<GroupValue>();
  err = DecodeRecord(node, "group field",
                     {{"group", [&](const YamlNode& v) { return oid(v, group->Group); }},
                      {"value", [&](const YamlNode& v) { return oid(v, group->Value); }}});
  if (!err && !group->Group.empty()) return group;
  auto scalar = std::make_shared<ScalarValue>();
  err = DecodeRecord(node, "scalar field",
                     {{"value", [&](const YamlNode& v) { return oid(v, scalar->Value); }}});
  if (!err && !scalar->Value.empty()) return scalar;
  if (bad_oid) return tl::unexpected(bad_oid);
  return tl::unexpected(NodeErrorf(node, "invalid SNMP field"));
}

// Config and status values share their shape: a group and a value.
template <class T>
errors::Result<std::shared_ptr<const Value>> DecodeFactValue(const YamlNode& node,
                                                              std::string_view record) {
  auto fact = std::make_shared<T>();
  auto err = DecodeRecord(
      node, record,
      {{"group", [&](const YamlNode& v) { return Assign(DecodeText(v), fact->Group); }},
       {"value", [&](const YamlNode& v) { return Assign(DecodeText(v), fact->Value); }}});
  if (err) return tl::unexpected(err);
  return fact;
}

errors::Result<std::shared_ptr<const Value>> DecodeValue(const YamlNode& node) {
  if (node.tag == "!snmp") return DecodeSnmpValue(node);
  if (node.tag == "!config") return DecodeFactValue<ConfigValue>(node, "config field");
  if (node.tag == "!status") return DecodeFactValue<StatusValue>(node, "status field");
  return tl::unexpected(NodeErrorf(node, "invalid field tag {}", node.tag));
}

}  // namespace

std::vector<errors::Error> Field::Validate(const SourceMap& sources) const {
  std::vector<errors::Error> problems;
  for (const auto& problem : Value->Validate(sources)) {
    if (Place.Line > 0) {
      problems.push_back(errors::Errorf("{} in field {} at {}", problem, Label, LineColumn(Place)));
    } else {
      problems.push_back(errors::Errorf("{} in field {}", problem, Label));
    }
  }
  return problems;
}

errors::Result<Field> DecodeField(const YamlNode& node) {
  if (!node.IsMapping()) {
    return tl::unexpected(NodeErrorf(node, "invalid field node {}", static_cast<int>(node.kind)));
  }
  Field field;
  field.Place = PlaceOf(node);
  if (auto err = Assign(DecodeValue(node), field.Value)) return tl::unexpected(err);
  auto err = WalkEntries(node, {"tweak", "metric", "output"}, [&](const std::string& key, const YamlNode& value) -> errors::Error {
    if (key == "tweak") return Assign(DecodeTweak(value), field.Tweak);
    if (key == "metric") return Assign(DecodeBool(value), field.Metric);
    if (key == "output" && !value.IsNull()) return Assign(DecodeOutputValue(value), field.Output);
    return {};
  });
  if (err) return tl::unexpected(err);
  return field;
}

}  // namespace zendor::config
