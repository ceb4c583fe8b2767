/*
 * Turns one YAML source mapping into a Source. The tag picks the kind: !snmp tries the table,
 * group and scalar record forms in that order and takes the first that decodes with a non-empty
 * OID, while !gnmi reads a path, a mode and sampling extras. After either kind succeeds, `name`
 * and `interval` are read from the same mapping. Every failure is returned as an error rather than
 * thrown.
 */
#include "config/source.h"

#include <algorithm>
#include <cctype>

#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_error.h"
#include "config/yaml/yaml_keys.h"
#include "config/yaml/yaml_node.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Tries the table, group and scalar forms in turn; a form that does not
// decode only moves on to the next.
errors::Error DecodeSnmpSource(const YamlNode& node, Source& source) {
  // A form that is taken ends the tries; the keys of the others are known all the same.
  KeyTrace::Note(node, {"table", "group", "value", "fetch", "join"});
  // Each form decodes into a scratch Source, so a form that fails partway leaves nothing behind in
  // the caller's source.
  Source table;
  auto table_err = DecodeRecord(
      node, "table source",
      {{"table", [&](const YamlNode& v) { return Assign(DecodeOid(v), table.OID); }},
       {"fetch", [&](const YamlNode& v) { return Assign(DecodeOids(v), table.List); }},
       {"join", [&](const YamlNode& v) { return Assign(DecodeJoin(v), table.Join); }}});
  // Only the table form has a join, so a join's fault is no other form's.
  if (table_err && MappingValue(node, "join") != nullptr) return table_err;
  // An error-free decode still counts only with a table OID; if that OID is empty, the next form
  // is tried, just as after an error.
  if (!table_err && !table.OID.empty()) {
    source.OID = table.OID;
    source.List = table.List;
    source.Join = table.Join;
    // A non-empty Kind marks the source as SNMP to NewSourceMap and NewSources, which key it by
    // OID instead of by name.
    source.Kind = "table";
    return {};
  }
  Source group;
  auto group_err = DecodeRecord(
      node, "group source",
      {{"group", [&](const YamlNode& v) { return Assign(DecodeOid(v), group.OID); }},
       {"fetch", [&](const YamlNode& v) { return Assign(DecodeOids(v), group.List); }}});
  // The group form has no join, so a group source keeps its default Join.
  if (!group_err && !group.OID.empty()) {
    source.OID = group.OID;
    source.List = group.List;
    source.Kind = "group";
    return {};
  }
  std::string value;
  auto scalar_err = DecodeRecord(
      node, "scalar source",
      {{"value", [&](const YamlNode& v) { return Assign(DecodeOid(v), value); }}});
  if (!scalar_err && !value.empty()) {
    source.OID = value;
    source.Kind = "scalar";
    return {};
  }
  // The errors of the three tries are dropped; only this message, placed at the mapping, is
  // returned.
  return NodeErrorf(node, "invalid SNMP source");
}

errors::Error DecodeExtra(const YamlNode& node, Extra& extra) {
  return DecodeRecord(
      node, "extra",
      {{"sample_interval",
        [&](const YamlNode& v) { return Assign(DecodeDuration(v), extra.SampleInterval); }},
       {"heartbeat_interval",
        [&](const YamlNode& v) { return Assign(DecodeDuration(v), extra.HeartbeatInterval); }},
       {"suppress_redundant",
        [&](const YamlNode& v) { return Assign(DecodeBool(v), extra.SuppressRedundant); }}});
}

errors::Error DecodeGnmiSource(const YamlNode& node, Source& source) {
  std::string mode;
  auto err = DecodeRecord(
      node, "gNMI source",
      {{"path", [&](const YamlNode& v) { return Assign(DecodeText(v), source.Path); }},
       {"mode", [&](const YamlNode& v) { return Assign(DecodeText(v), mode); }},
       {"extra", [&](const YamlNode& v) { return DecodeExtra(v, source.Extra); }}});
  if (err) return err;
  // Without a mode, Mode stays empty, which the header lists as allowed.
  if (mode.empty()) return {};
  // Matching is done on an upper-cased copy, so "on_change" is stored as "ON_CHANGE"; the error
  // quotes the mode as it was written.
  std::string upper = mode;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper != "SAMPLE" && upper != "ON_CHANGE") return errors::Errorf("invalid mode: {}", mode);
  source.Mode = upper;
  return {};
}

}  // namespace

errors::Result<Source> DecodeSource(const YamlNode& node) {
  if (!node.IsMapping()) {
    // The node kind is printed as its integer value.
    return tl::unexpected(NodeErrorf(node, "invalid field node {}", static_cast<int>(node.kind)));
  }
  Source source;
  // The place is taken before decoding, so the source carries it whichever branch runs.
  source.Place = PlaceOf(node);
  errors::Error err;
  if (node.tag == "!snmp") {
    err = DecodeSnmpSource(node, source);
  } else if (node.tag == "!gnmi") {
    err = DecodeGnmiSource(node, source);
  } else {
    err = NodeErrorf(node, "invalid field tag '{}'", node.tag);
  }
  if (err) return tl::unexpected(err);
  // Runs after the kind-specific decode, so a kind error wins over a name or interval error. A key
  // with a null value, such as `name:` written with nothing after it, leaves that field unset.
  err = WalkEntries(node, {"name", "interval"}, [&](const std::string& key, const YamlNode& value) -> errors::Error {
    if (value.IsNull()) return {};
    if (key == "name") return Assign(DecodeText(value), source.Name);
    if (key == "interval") return Assign(DecodeInterval(value), source.Interval);
    return {};
  });
  if (err) return tl::unexpected(err);
  return source;
}

}  // namespace zendor::config
