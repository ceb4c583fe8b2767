#include "zendor/control_device.h"

#include <cctype>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/device.h"
#include "config/interval.h"
#include "zendor/control_settings.h"

namespace zendor::zendor {

namespace {

using kit::errors::Error;
using kit::errors::Errorf;

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Only the JSON type is named: the value may hold a credential.
Error TypeError(const nlohmann::json& value, std::string_view into) {
  return Errorf("json: cannot read {} into {}", value.type_name(), into);
}

// A present, non-null member, or null.
const nlohmann::json* Given(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = Member(object, name);
  return value == nullptr || value->is_null() ? nullptr : value;
}

Error ReadEnabled(const nlohmann::json& object, std::string_view name, config::Enabled& out) {
  const nlohmann::json* value = Given(object, name);
  if (value == nullptr) return {};
  if (!value->is_boolean()) return TypeError(*value, name);
  out = value->get<bool>() ? config::Enabled::True : config::Enabled::False;
  return {};
}

template <class Int>
Error ReadInt(const nlohmann::json& object, std::string_view name, std::optional<Int>& out) {
  const nlohmann::json* value = Given(object, name);
  if (value == nullptr) return {};
  if (!value->is_number_integer()) return TypeError(*value, name);
  out = value->get<Int>();
  return {};
}

template <class Value, class Read>
Error ReadMap(const nlohmann::json& object, std::string_view name,
              std::map<std::string, Value>& out, Read read) {
  const nlohmann::json* value = Given(object, name);
  if (value == nullptr) return {};
  if (!value->is_object()) return TypeError(*value, name);
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (Error err = read(it.value(), out[it.key()])) return err;
  }
  return {};
}

Error ReadChange(const nlohmann::json& value, config::Change& out) {
  if (!value.is_object()) return TypeError(value, "Change");
  if (const nlohmann::json* interval = Given(value, "Interval")) {
    config::Intervals intervals;
    for (auto [name, slot] :
         {std::pair<std::string_view, config::Interval*>{"Snmp", &intervals.Snmp},
          {"Gnmi", &intervals.Gnmi},
          {"Metadata", &intervals.Metadata}}) {
      const nlohmann::json* text = Given(*interval, name);
      if (text == nullptr) continue;
      kit::errors::Result<config::Interval> read = config::IntervalFromJson(*text);
      if (!read) return read.error();
      *slot = *read;
    }
    out.Interval = intervals;
  }
  if (Error err = ReadMap(value, "Metrics", out.Metrics,
                          [](const nlohmann::json& m, config::EnabledMetric& metric) {
                            return ReadEnabled(m, "Enabled", metric.Enabled);
                          }))
    return err;
  if (Error err = ReadMap(value, "InterfaceFilter", out.InterfaceFilter,
                          [](const nlohmann::json& list, std::vector<std::string>& names) -> Error {
                            if (!list.is_array()) return TypeError(list, "InterfaceFilter");
                            for (const nlohmann::json& name : list) {
                              if (!name.is_string()) return TypeError(name, "InterfaceFilter");
                              names.push_back(name.get<std::string>());
                            }
                            return {};
                          }))
    return err;
  return ReadMap(value, "PollingInterval", out.PollingInterval,
                 [](const nlohmann::json& text, std::string& interval) -> Error {
                   if (!text.is_string()) return TypeError(text, "PollingInterval");
                   interval = text.get<std::string>();
                   return {};
                 });
}

Error ReadOverride(const nlohmann::json& value, config::Override& out) {
  if (!value.is_object()) return TypeError(value, "Override");
  if (Error err = ReadText(value, "Template", out.Template)) return err;
  if (Error err = ReadEnabled(value, "RunOnlyListedReports", out.RunOnlyListedReports)) return err;
  if (Error err = ReadMap(value, "Reports", out.Reports,
                          [](const nlohmann::json& r, config::Custom& custom) -> Error {
                            if (!r.is_object()) return TypeError(r, "Reports");
                            if (const nlohmann::json* enable = Given(r, "Enable")) {
                              if (!enable->is_boolean()) return TypeError(*enable, "Enable");
                              custom.Enable = enable->get<bool>();
                            }
                            if (const nlohmann::json* change = Given(r, "Change")) {
                              custom.Change.emplace();
                              return ReadChange(*change, *custom.Change);
                            }
                            return {};
                          }))
    return err;
  const nlohmann::json* polling = Given(value, "Polling");
  const nlohmann::json* snmp = polling == nullptr ? nullptr : Given(*polling, "SNMP");
  if (snmp == nullptr) return {};
  config::SNMPPollingOverride& o = out.Polling.SNMP.emplace();
  std::optional<int64_t> timeout;
  for (Error err :
       {ReadInt(*snmp, "Retries", o.Retries), ReadInt(*snmp, "Timeout", timeout),
        ReadInt(*snmp, "MaxOids", o.MaxOids), ReadInt(*snmp, "MaxRepetitions", o.MaxRepetitions),
        ReadInt(*snmp, "Workers", o.Workers)}) {
    if (err) return err;
  }
  if (timeout) o.Timeout = std::chrono::nanoseconds(*timeout);
  return {};
}

}  // namespace

const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (SameLetters(it.key(), name)) return &*it;
  }
  return nullptr;
}

Error ReadText(const nlohmann::json& object, std::string_view name, std::string& out) {
  const nlohmann::json* value = Given(object, name);
  if (value == nullptr) return {};
  if (!value->is_string()) return TypeError(*value, name);
  out = value->get<std::string>();
  return {};
}

kit::errors::Result<std::shared_ptr<config::Device>> ReadDevice(const nlohmann::json& value) {
  if (!value.is_object()) return tl::unexpected(TypeError(value, "Config"));
  auto dev = std::make_shared<config::Device>();
  for (auto [name, out] : {std::pair<std::string_view, std::string*>{"Name", &dev->Name},
                           {"Host", &dev->Host},
                           {"Group", &dev->Group},
                           {"SysObjectId", &dev->SysObjectId},
                           {"DeviceId", &dev->DeviceId}}) {
    if (Error err = ReadText(value, name, *out)) return tl::unexpected(err);
  }
  if (const nlohmann::json* settings = Given(value, "Config")) {
    if (Error err = ReadSettings(*settings, dev->Config)) return tl::unexpected(err);
  }
  if (const nlohmann::json* configured = Given(value, "Configured")) {
    if (!configured->is_boolean()) return tl::unexpected(TypeError(*configured, "Configured"));
    dev->Configured = configured->get<bool>();
  }
  if (const nlohmann::json* override_block = Given(value, "Override")) {
    if (Error err = ReadOverride(*override_block, dev->Override)) return tl::unexpected(err);
  }
  return dev;
}

}  // namespace zendor::zendor
