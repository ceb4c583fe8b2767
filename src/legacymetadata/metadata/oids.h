#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace zendor::legacymetadata::metadata {

struct OidColumn {
  std::string Oid;
  std::string Name;
};

// Columns in walk order; later columns rely on earlier ones.
class OidTable {
 public:
  explicit OidTable(std::vector<OidColumn> columns) : columns_(std::move(columns)) {}

  auto begin() const { return columns_.begin(); }
  auto end() const { return columns_.end(); }
  std::size_t size() const { return columns_.size(); }

  // The column name of oid, with or without a leading dot; empty when absent.
  std::string_view Lookup(std::string_view oid) const;
  // The OID of a column name; empty when absent.
  std::string_view OidOf(std::string_view name) const;

 private:
  std::vector<OidColumn> columns_;
};

inline constexpr const char* SNMP_sysDescr = "sysDescr";
inline constexpr const char* SNMP_sysObjectID = "sysObjectID";
inline constexpr const char* SNMP_sysContact = "sysContact";
inline constexpr const char* SNMP_sysName = "sysName";
inline constexpr const char* SNMP_sysLocation = "sysLocation";
inline constexpr const char* SNMP_sysServices = "sysServices";

// The system group, instance OIDs with a leading dot.
const OidTable& SNMP_device_metadata_oids();
// The 27 standard columns walked for every device.
const OidTable& SNMP_Interface_OIDS();
const OidTable& SNMP_Nokia_vrf_oids();
// Starts with vRtrIfGlobalIndex: every later row is found through it.
const OidTable& SNMP_Nokia_interface_oids();
const OidTable& SNMP_Arista_oids();
// Walked once per VRF context.
const OidTable& SNMP_Arista_IP_OIDS();

inline constexpr const char* VERSA_IF_NAME_OID = "1.3.6.1.4.1.42359.2.2.1.4.2.1.2";
inline constexpr const char* VERSA_IF_ADDRESS_OID = "1.3.6.1.4.1.42359.2.2.1.4.2.1.3";
// Row index: the 16-bit interface index; value: the ifIndex.
inline constexpr const char* HUAWEI_INDEX_MAP_OID = "1.3.6.1.4.1.2011.5.25.110.1.2.1.2";

// "Version (\d)\.(\d+)"
const std::regex& HuaweiVersionRE();
// "[^a-zA-Z0-9]+"
const std::regex& NonAz09Chars();

}  // namespace zendor::legacymetadata::metadata
