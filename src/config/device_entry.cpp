#include "config/device_entry.h"

#include "config/yaml_decode.h"

namespace zendor::config {

namespace errors = kit::errors;

errors::Result<DeviceEntry> DecodeDevice(const YamlNode& node) {
  DeviceEntry device;
  auto err = DecodeRecord(
      node, "device",
      {{"host", [&](const YamlNode& v) { return Assign(DecodeText(v), device.Host); }},
       {"snmp",
        [&](const YamlNode& v) {
          device.Snmp = v.shared_from_this();
          return errors::Error();
        }},
       {"gnmi",
        [&](const YamlNode& v) {
          device.Gnmi = v.shared_from_this();
          return errors::Error();
        }},
       {"group", [&](const YamlNode& v) { return Assign(DecodeText(v), device.Group); }},
       {"override", [&](const YamlNode& v) { return Assign(DecodeOverride(v), device.Override); }},
       {"id", [&](const YamlNode& v) { return Assign(DecodeText(v), device.DeviceId); }}});
  if (err) return tl::unexpected(err);
  return device;
}

YamlNodePtr EncodeDevice(const DeviceEntry& device) {
  std::vector<YamlNodePtr> entries = {MakeScalar("name"), MakeScalar(device.Name),
                                      MakeScalar("host"), MakeScalar(device.Host)};
  if (device.Snmp) entries.insert(entries.end(), {MakeScalar("snmp"), device.Snmp});
  if (device.Gnmi) entries.insert(entries.end(), {MakeScalar("gnmi"), device.Gnmi});
  entries.insert(entries.end(), {MakeScalar("group"), MakeScalar(device.Group),
                                 MakeScalar("override"), EncodeOverride(device.Override),
                                 MakeScalar("id"), MakeScalar(device.DeviceId)});
  return MakeMapping(std::move(entries));
}

}  // namespace zendor::config
