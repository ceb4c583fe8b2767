/*
 * Serializes a device's interface data into the backend's JSON body and keeps a case-insensitive
 * index from name to ifIndex. ordered_json writes members in a fixed order. Interface keys come
 * out sorted because the maps are std::map.
 */
#include "legacymetadata/api/device_data.h"

#include <nlohmann/json.hpp>

namespace zendor::legacymetadata::api {

namespace {

// Only ASCII a-z change; all other bytes, including UTF-8 sequences, pass through unchanged.
std::string Upper(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

using OrderedJson = nlohmann::ordered_json;

OrderedJson AddrJson(const IPAddr& a) { return OrderedJson{{"address", a.Address}, {"netmask", a.Netmask}}; }

// Go writes empty slices and maps it never made as null.
template <class List, class Fn>
OrderedJson ListOrNull(const List& list, Fn element) {
  if (list.empty()) return nullptr;
  OrderedJson out = OrderedJson::array();
  for (const auto& item : list) out.push_back(element(item));
  return out;
}

OrderedJson InterfaceJson(const InterfaceData& i) {
  OrderedJson j;
  j["address"] = i.Address;
  j["netmask"] = i.Netmask;
  j["alias_address"] = ListOrNull(i.AliasAddr, AddrJson);
  j["index"] = i.Index;
  j["speed"] = i.Speed;
  j["name"] = i.Name;
  j["desc"] = i.Description;
  j["alias"] = i.Alias;
  j["type"] = i.Type;
  j["top_nexthop_asns"] = ListOrNull(i.TopNexthopASNs, [](const TopValue& t) {
    return OrderedJson{{"Asn", t.Asn}, {"Packets", t.Packets}, {"EditDateUnixNano", t.EditDateUnixNano}};
  });
  j["vrf_name"] = i.VrfName;
  j["vrf_desc"] = i.VrfDescr;
  j["vrf_rd"] = i.VrfRD;
  j["vrf_ext_rd"] = i.VrfExtRD;
  j["vrf_rt"] = i.VrfRT;
  j["vrf_rts"] = ListOrNull(i.VrfRTs, [](const VrfRouteTarget& rt) {
    return OrderedJson{{"index", rt.Index}, {"type", rt.Type}, {"route_target", rt.RouteTarget}};
  });
  // An empty fact map is written as null, like the empty lists.
  j["extra_info"] = i.ExtraInfo.empty() ? OrderedJson(nullptr) : OrderedJson(i.ExtraInfo);
  return j;
}

OrderedJson MapJson(const InterfaceMap& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, record] : map) out[key] = InterfaceJson(record);
  return out;
}

OrderedJson MetadataJson(const DeviceMetricsMetadata& m) {
  OrderedJson out = OrderedJson::object();
  // Each text member is left out when empty, and sys_services when zero, so metadata with every
  // field empty writes {}.
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  text("sys_name", m.SysName);
  text("sys_object_id", m.SysObjectID);
  text("sys_descr", m.SysDescr);
  text("sys_location", m.SysLocation);
  text("sys_contact", m.SysContact);
  if (m.SysServices != 0) out["sys_services"] = m.SysServices;
  return out;
}

}  // namespace

void DeviceData::SetInterfaceName(std::string_view name, std::uint32_t id) {
  // Keys are upper-cased, so names that differ only in letter case share one entry, and the later
  // call wins.
  interface_names_[Upper(name)] = id;
}

std::uint32_t DeviceData::GetInterfaceByName(std::string_view name) const {
  auto it = interface_names_.find(Upper(name));
  // 0 also means not found, so an interface with ifIndex 0 cannot be told apart from a missing
  // name.
  return it == interface_names_.end() ? 0 : it->second;
}

kit::errors::Result<std::string> MarshalDeviceData(const DeviceData& data) {
  OrderedJson j;
  j["manufacturer"] = data.Manufacturer;
  j["interface_data"] = MapJson(data.InterfaceData);
  j["interface_data_delete"] = MapJson(data.InterfaceDataDeleted);
  // Metadata that is present but empty is still written, as {}.
  if (data.DeviceMetricsMetadata) j["device_metrics_metadata"] = MetadataJson(*data.DeviceMetricsMetadata);
  try {
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing; the catch returns
    // any other dump failure as an error.
    return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  } catch (const std::exception& e) {
    return tl::unexpected(kit::errors::Errorf("json: {}", e.what()));
  }
}

}  // namespace zendor::legacymetadata::api
