/*
 * Decodes the backend's list of a device's interfaces into DeviceData.
 * InterfaceSource::GetCurrentInterfaces fetches the list through the writer's synchronous GET.
 * UnmarshalInterfaces then turns the body into records keyed by ifIndex and fills the name index.
 * Decoding is lenient per record: wrong-typed members become zero values with a debug log. The
 * call fails only for a body that is not JSON, is neither a list nor null, or is an error object.
 */
#include "legacymetadata/api/interface_source.h"

#include <charconv>
#include <map>

#include <nlohmann/json.hpp>

#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::api {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

using Json = nlohmann::json;

// A decimal number in text; 0 when it does not parse.
template <class T>
T ParseOrZero(const std::string& text) {
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Any leftover text also gives 0: "1000" gives 1000, but "10G", "" and, for an unsigned type,
  // "-1" all give 0.
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

constexpr std::string_view kSourcePrefix = "[Legacy Metadata]";

// A member that is absent or null leaves the field as it was; one of another
// type reads as the field's zero value, so that one odd record never blocks
// the device's downloads.
template <class T>
void Read(const zendorlog::Logger& log, const Json& object, const char* key, T& field) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  try {
    // get<T> throws on a type mismatch, such as a number where T is std::string.
    field = it->get<T>();
  } catch (const Json::exception&) {
    field = T{};
    log.Debugf(kSourcePrefix, "downloaded interface member {} holds {}, read as empty", key,
               it->type_name());
  }
}

// Facts by key; a value that is not text (null included) reads as "".
std::map<std::string, std::string> ReadExtraInfo(const zendorlog::Logger& log,
                                                 const Json& element) {
  std::map<std::string, std::string> extra;
  auto it = element.find("extra_info");
  if (it == element.end() || it->is_null()) return extra;
  if (!it->is_object()) {
    log.Debugf(kSourcePrefix, "downloaded interface member extra_info holds {}, read as empty",
               it->type_name());
    return extra;
  }
  for (auto member = it->begin(); member != it->end(); ++member) {
    if (member->is_string()) {
      extra[member.key()] = member->get<std::string>();
      continue;
    }
    log.Debugf(kSourcePrefix, "downloaded extra_info {} holds {}, read as \"\"", member.key(),
               member->type_name());
    // The key is kept with an empty value so that the fact's presence survives.
    extra[member.key()] = "";
  }
  return extra;
}

InterfaceData FromDownloaded(const zendorlog::Logger& log, const Json& element) {
  std::string speed;
  std::string initial_speed;
  InterfaceData record;
  Read(log, element, "interface_ip", record.Address);
  Read(log, element, "interface_ip_netmask", record.Netmask);
  Read(log, element, "snmp_id", record.Index);
  // Speeds arrive as text and are parsed below. A JSON number here is a type mismatch, so it reads
  // as "" and ends up as speed 0.
  Read(log, element, "snmp_speed", speed);
  Read(log, element, "interface_description", record.Description);
  Read(log, element, "snmp_alias", record.Alias);
  Read(log, element, "snmp_type", record.Type);
  Read(log, element, "network_boundary", record.Network);
  Read(log, element, "initial_snmp_alias", record.InitialAlias);
  Read(log, element, "initial_interface_description", record.InitialDesc);
  Read(log, element, "initial_snmp_speed", initial_speed);
  record.ExtraInfo = ReadExtraInfo(log, element);
  record.Speed = ParseOrZero<std::uint64_t>(speed);
  record.InitialSpeed = ParseOrZero<std::uint64_t>(initial_speed);
  return record;
}

DeviceData FromList(const zendorlog::Logger& log, const Json& list) {
  DeviceData data = NewDeviceData();
  for (const Json& element : list) {
    if (element.is_null()) continue;
    if (!element.is_object()) {
      log.Debugf(kSourcePrefix, "downloaded interface list holds {}, skipped", element.type_name());
      continue;
    }
    InterfaceData record = FromDownloaded(log, element);
    // The name index maps the description; an ifIndex that does not parse is indexed as 0.
    data.SetInterfaceName(record.Description, ParseOrZero<std::uint32_t>(record.Index));
    const std::string key = record.Index;
    // A repeated ifIndex replaces the earlier record, while the name index keeps entries for both
    // descriptions.
    data.InterfaceData.insert_or_assign(key, std::move(record));
  }
  return data;
}

}  // namespace

errors::Result<DeviceData> UnmarshalInterfaces(std::string_view body,
                                               const zendorlog::Logger& log) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    return tl::unexpected(errors::New("cannot decode interface list: invalid JSON"));
  }
  // A JSON null body means no interfaces, not an error.
  if (parsed.is_null()) return NewDeviceData();
  if (parsed.is_array()) return FromList(log, parsed);
  if (!parsed.is_object()) {
    return tl::unexpected(errors::New("cannot decode interface list: neither a list nor an error"));
  }
  // The backend's answer when it cannot give the list.
  auto error = parsed.find("error");
  // An object is always an error answer. A non-string error member is reported by its type, and an
  // absent or null one gives an empty message.
  if (error != parsed.end() && !error->is_null() && !error->is_string()) {
    return tl::unexpected(errors::Errorf("cannot decode interface list error: {} holds {}",
                                         "error", error->type_name()));
  }
  const std::string message =
      error == parsed.end() || error->is_null() ? std::string() : error->get<std::string>();
  return tl::unexpected(errors::Errorf("Cannot get API data for interfaces: {}", message));
}

runtime::Task<errors::Result<DeviceData>> InterfaceSource::GetCurrentInterfaces(
    runtime::Context ctx) const {
  auto get = writer_.SyncGet(std::move(ctx), url_);
  Answer answer = co_await std::move(get);
  // Transport failures are returned unchanged; a decode error is returned without the download log
  // line.
  if (answer.Err) co_return tl::unexpected(answer.Err);
  errors::Result<DeviceData> data = UnmarshalInterfaces(answer.Body, writer_.Log());
  if (!data) co_return data;
  // Logs the number of decoded interfaces under the writer's company and device ids.
  writer_.Log().Infof("[Legacy Metadata]", "API -- {}:{} -- downloaded {} existing interfaces",
                      writer_.CompanyId(), writer_.DeviceId(), data->InterfaceData.size());
  co_return data;
}

}  // namespace zendor::legacymetadata::api
