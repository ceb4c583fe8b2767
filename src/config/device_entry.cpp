/*
 * Decodes one entry of a devices document into a DeviceEntry and writes one back. DecodeDevice
 * runs one decoder per known key and keeps the snmp and gnmi blocks both decoded and as their
 * original nodes. It then walks the entry again to keep the scalar nodes of profile, host, group
 * and id, which serve later positioned reports. EncodeDevice builds a mapping from the fields and
 * reuses the kept block nodes as they are.
 */
#include "config/device_entry.h"

#include "config/field_decode.h"
#include "config/yaml/place.h"
#include "config/yaml/yaml_decode.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Decodes a settings block and keeps it as written. Its own errors mostly
// carry no position, so the block's is put in front.
template <class Block>
errors::Error DecodeBlock(std::string_view key, const YamlNode& node, std::optional<Block>& block,
                          YamlNodePtr& written) {
  // written is set only after a successful decode, so a failing block leaves no node behind.
  if (auto err = DecodeInto(node, block)) {
    return errors::Errorf("{} at {}: {}", key, LineColumn(PlaceOf(node)), err);
  }
  written = node.shared_from_this();
  return {};
}

}  // namespace

errors::Result<DeviceEntry> DecodeDevice(const YamlNode& node) {
  DeviceEntry device;
  auto err = DecodeRecord(
      node, "device",
      {{"host", [&](const YamlNode& v) { return Assign(DecodeText(v), device.Host); }},
       {"snmp",
        [&](const YamlNode& v) { return DecodeBlock("snmp", v, device.Snmp, device.SnmpNode); }},
       {"gnmi",
        [&](const YamlNode& v) { return DecodeBlock("gnmi", v, device.Gnmi, device.GnmiNode); }},
       {"group", [&](const YamlNode& v) { return Assign(DecodeText(v), device.Group); }},
       {"override", [&](const YamlNode& v) { return Assign(DecodeOverride(v), device.Override); }},
       {"id", [&](const YamlNode& v) { return Assign(DecodeText(v), device.DeviceId); }}});
  if (err) return tl::unexpected(err);
  // `name` repeats the entry's key in files written back (discovery's).
  WalkEntries(node, {"name"}, [&](const std::string& key, const YamlNode& value) -> errors::Error {
    // Only scalar values are kept as nodes. profile is not one of the decoded keys, so this walk
    // is the only place it is seen.
    if (key == "profile" && value.IsScalar()) device.ProfileNode = value.shared_from_this();
    if (key == "host" && value.IsScalar()) device.HostNode = value.shared_from_this();
    if (key == "group" && value.IsScalar()) device.GroupNode = value.shared_from_this();
    if (key == "id" && value.IsScalar()) device.IdNode = value.shared_from_this();
    return {};
  });
  return device;
}

YamlNodePtr EncodeDevice(const DeviceEntry& device) {
  std::vector<YamlNodePtr> entries = {MakeScalar("name"), MakeScalar(device.Name),
                                      MakeScalar("host"), MakeScalar(device.Host)};
  // A block is written only when the entry had one, and then as its original node, so environment
  // references and secrets come back as written.
  if (device.SnmpNode) entries.insert(entries.end(), {MakeScalar("snmp"), device.SnmpNode});
  if (device.GnmiNode) entries.insert(entries.end(), {MakeScalar("gnmi"), device.GnmiNode});
  // group, override and id are always written, even when empty, so an entry without them gains
  // empty keys when written back. profile is never written.
  entries.insert(entries.end(), {MakeScalar("group"), MakeScalar(device.Group),
                                 MakeScalar("override"), EncodeOverride(device.Override),
                                 MakeScalar("id"), MakeScalar(device.DeviceId)});
  return MakeMapping(std::move(entries));
}

}  // namespace zendor::config
