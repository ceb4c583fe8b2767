#include "legacymetadata/api/interface_source.h"

#include <charconv>
#include <stdexcept>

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
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// A member that is absent or null leaves the field as it was; one of another
// type is an error.
template <class T>
void Read(const Json& object, const char* key, T& field) {
  auto it = object.find(key);
  if (it != object.end() && !it->is_null()) field = it->get<T>();
}

InterfaceData FromDownloaded(const Json& element) {
  std::string speed;
  std::string initial_speed;
  InterfaceData record;
  Read(element, "interface_ip", record.Address);
  Read(element, "interface_ip_netmask", record.Netmask);
  Read(element, "snmp_id", record.Index);
  Read(element, "snmp_speed", speed);
  Read(element, "interface_description", record.Description);
  Read(element, "snmp_alias", record.Alias);
  Read(element, "snmp_type", record.Type);
  Read(element, "network_boundary", record.Network);
  Read(element, "initial_snmp_alias", record.InitialAlias);
  Read(element, "initial_interface_description", record.InitialDesc);
  Read(element, "initial_snmp_speed", initial_speed);
  Read(element, "extra_info", record.ExtraInfo);
  record.Speed = ParseOrZero<std::uint64_t>(speed);
  record.InitialSpeed = ParseOrZero<std::uint64_t>(initial_speed);
  return record;
}

// Throws for elements that are not records of the list.
DeviceData FromList(const Json& list) {
  DeviceData data = NewDeviceData();
  for (const Json& element : list) {
    if (element.is_null()) continue;
    if (!element.is_object()) throw std::invalid_argument("an interface is not an object");
    InterfaceData record = FromDownloaded(element);
    data.SetInterfaceName(record.Description, ParseOrZero<std::uint32_t>(record.Index));
    const std::string key = record.Index;
    data.InterfaceData.insert_or_assign(key, std::move(record));
  }
  return data;
}

}  // namespace

errors::Result<DeviceData> UnmarshalInterfaces(std::string_view body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    return tl::unexpected(errors::New("cannot decode interface list: invalid JSON"));
  }
  if (parsed.is_null()) return NewDeviceData();
  if (parsed.is_array()) {
    try {
      return FromList(parsed);
    } catch (const std::exception& e) {
      return tl::unexpected(errors::Errorf("cannot decode interface list: {}", e.what()));
    }
  }
  if (!parsed.is_object()) {
    return tl::unexpected(errors::New("cannot decode interface list: neither a list nor an error"));
  }
  // The backend's answer when it cannot give the list.
  std::string message;
  try {
    Read(parsed, "error", message);
  } catch (const Json::exception& e) {
    return tl::unexpected(errors::Errorf("cannot decode interface list error: {}", e.what()));
  }
  return tl::unexpected(errors::Errorf("Cannot get API data for interfaces: {}", message));
}

runtime::Task<errors::Result<DeviceData>> InterfaceSource::GetCurrentInterfaces(
    runtime::Context ctx) const {
  auto get = writer_.SyncGet(std::move(ctx), url_);
  Answer answer = co_await std::move(get);
  if (answer.Err) co_return tl::unexpected(answer.Err);
  errors::Result<DeviceData> data = UnmarshalInterfaces(answer.Body);
  if (!data) co_return data;
  writer_.Log().Infof("[Legacy Metadata]", "API -- {}:{} -- downloaded {} existing interfaces",
                      writer_.CompanyId(), writer_.DeviceId(), data->InterfaceData.size());
  co_return data;
}

}  // namespace zendor::legacymetadata::api
