/*
 * Reads a JSON device, as sent in a control request, into a config::Device. Member and SameLetters
 * find keys in any letter case. ReadDevice builds a Block at the root and runs one reader per
 * field, with nested Within, Object and Map readers reaching Override's reports, change intervals,
 * metrics, interface filters and SNMP polling. Each reader list is a braced list passed to First,
 * so every reader in it runs, left to right, before First receives their errors.
 */
#include "zendor/control_device.h"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/device.h"
#include "config/interval.h"
#include "zendor/control_settings.h"
#include "zendor/json_block.h"

namespace zendor::zendor {

namespace {

using kit::errors::Error;
using kit::errors::Errorf;

// Compares byte by byte after std::tolower; the unsigned char cast keeps bytes above 127 from
// being passed as negative values. Only single-byte letters fold, so "Name" and "nAME" match, and
// strings of different lengths never do.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

Error ReadIntervals(const Block& b, config::Intervals& out) {
  // An absent interval key is skipped and leaves its slot as it was. A present one is converted by
  // IntervalFromJson and the result goes to Take; for example, Snmp of "-5s" fails the [1s,
  // 24h0m0s] range in the tests.
  for (auto [name, slot] : {std::pair<std::string_view, config::Interval*>{"Snmp", &out.Snmp},
                            {"Gnmi", &out.Gnmi},
                            {"Metadata", &out.Metadata}}) {
    const nlohmann::json* text = b.Get(name);
    if (text == nullptr) continue;
    if (Error err = b.Take(name, config::IntervalFromJson(*text), *slot)) return err;
  }
  return {};
}

Error ReadChange(const Block& b, config::Change& out) {
  return First(
      {b.Object("Interval", out.Interval, ReadIntervals),
       b.Map("Metrics", out.Metrics,
             [](const Block& metrics, const std::string& name, config::EnabledMetric& metric) {
               return metrics.Within(name, [&](const Block& m) {
                 return m.Enabled("Enabled", metric.Enabled);
               });
             }),
       b.Map("InterfaceFilter", out.InterfaceFilter,
             [](const Block& filters, const std::string& name,
                std::vector<std::string>& names) -> Error {
               // A missing list leaves names alone. A non-array, or any entry that is not a
               // string, is an error naming the filter key; strings are appended to whatever names
               // already holds.
               const nlohmann::json* list = filters.Get(name);
               if (list == nullptr) return {};
               if (!list->is_array()) return filters.Wrong(*list, name);
               for (const nlohmann::json& entry : *list) {
                 if (!entry.is_string()) return filters.Wrong(entry, name);
                 names.push_back(entry.get<std::string>());
               }
               return {};
             }),
       b.Map("PollingInterval", out.PollingInterval,
             [](const Block& intervals, const std::string& name, std::string& interval) {
               return intervals.Text(name, interval);
             })});
}

Error ReadCustom(const Block& b, config::Custom& out) {
  return First({b.Bool("Enable", out.Enable), b.Object("Change", out.Change, ReadChange)});
}

Error ReadSnmpPolling(const Block& b, config::SNMPPollingOverride& o) {
  namespace ranges = config::ranges;
  return First({b.Integer("Retries", o.Retries, ranges::kSnmpRetries),
                b.Duration("Timeout", o.Timeout, ranges::kSnmpTimeout),
                b.Integer("MaxOids", o.MaxOids, ranges::kSnmpMaxOids),
                b.Integer("MaxRepetitions", o.MaxRepetitions, ranges::kSnmpMaxRepetitions),
                b.Integer("Workers", o.Workers, ranges::kSnmpWorkers)});
}

Error ReadOverride(const Block& b, config::Override& out) {
  return First(
      {b.Text("Template", out.Template),
       b.Enabled("RunOnlyListedReports", out.RunOnlyListedReports),
       b.Map("Reports", out.Reports,
             [](const Block& reports, const std::string& name, config::Custom& custom) {
               return reports.Within(name, [&](const Block& r) { return ReadCustom(r, custom); });
             }),
       b.Within("Polling", [&](const Block& polling) {
         // Polling has no reader of its own: Within only opens it so that its SNMP member can be
         // read as an object.
         return polling.Object("SNMP", out.Polling.SNMP, ReadSnmpPolling);
       })});
}

}  // namespace

const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  // Returns the first key that matches in the object's iteration order. Keys that differ only in
  // case, such as Port and port, are sorted bytewise by nlohmann::json, so Port is the one read.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (SameLetters(it.key(), name)) return &*it;
  }
  return nullptr;
}

Error ReadText(const nlohmann::json& object, std::string_view name, std::string& out) {
  // A non-object fails with its type name and the key, never its value.
  if (!object.is_object()) return Errorf("json: cannot read {} into {}", object.type_name(), name);
  return Block(object, "").Text(name, out);
}

kit::errors::Result<std::shared_ptr<config::Device>> ReadDevice(const nlohmann::json& value) {
  if (!value.is_object()) {
    return tl::unexpected(Errorf("json: cannot read {} into Config", value.type_name()));
  }
  const Block b(value, "");
  auto dev = std::make_shared<config::Device>();
  // Called in place inside the braced list below, so settings are read after DeviceId and before
  // Configured.
  auto settings = [&]() -> Error {
    const nlohmann::json* block = b.Get("Config");
    if (block != nullptr) return ReadSettings(*block, dev->Config);
    // Read without members, so that a settings member written one level
    // too high is told where it belongs; nothing is set.
    static const nlohmann::json kNoSettings = nlohmann::json::object();
    MemberTrace::NoteAbsent(value, "Config", kNoSettings);
    return ReadSettings(kNoSettings, dev->Config);
  };
  Error err = First({b.Text("Name", dev->Name), b.Text("Host", dev->Host),
                     b.Text("Group", dev->Group), b.Text("SysObjectId", dev->SysObjectId),
                     b.Text("DeviceId", dev->DeviceId), settings(),
                     b.Bool("Configured", dev->Configured),
                     b.Within("Override", [&](const Block& o) {
                       return ReadOverride(o, dev->Override);
                     })});
  if (err) return tl::unexpected(err);
  return dev;
}

}  // namespace zendor::zendor
