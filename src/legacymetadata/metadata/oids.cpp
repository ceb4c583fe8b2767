/*
 * Builds the OID tables the pollers walk and two regexes. Each is a function-local static, built
 * on the first call and then returned by reference. OidTable keeps its columns in walk order and
 * searches them linearly. Lookup compares OIDs with any single leading dot removed, so tables
 * written with or without the dot answer the same query. OidOf matches names exactly.
 */
#include "legacymetadata/metadata/oids.h"

namespace zendor::legacymetadata::metadata {

namespace {

// Removes one leading dot at most: ".1.3" and "1.3" compare equal, but "..1.3" keeps a dot.
std::string_view NoDot(std::string_view oid) {
  if (!oid.empty() && oid.front() == '.') oid.remove_prefix(1);
  return oid;
}

}  // namespace

// The first matching column wins. The returned view points into the table's stored name, which
// lives as long as the static table.
std::string_view OidTable::Lookup(std::string_view oid) const {
  for (const auto& column : columns_) {
    if (NoDot(column.Oid) == NoDot(oid)) return column.Name;
  }
  return {};
}

// Names are compared exactly, with no dot or case handling. A duplicate name returns the first
// column's OID.
std::string_view OidTable::OidOf(std::string_view name) const {
  for (const auto& column : columns_) {
    if (column.Name == name) return column.Oid;
  }
  return {};
}

const OidTable& SNMP_device_metadata_oids() {
  // Instance OIDs ending in .0 and written with a leading dot, unlike the column tables below;
  // Lookup hides the difference.
  static const OidTable table({
      {".1.3.6.1.2.1.1.1.0", SNMP_sysDescr},
      {".1.3.6.1.2.1.1.2.0", SNMP_sysObjectID},
      {".1.3.6.1.2.1.1.4.0", SNMP_sysContact},
      {".1.3.6.1.2.1.1.5.0", SNMP_sysName},
      {".1.3.6.1.2.1.1.6.0", SNMP_sysLocation},
      {".1.3.6.1.2.1.1.7.0", SNMP_sysServices},
  });
  return table;
}

const OidTable& SNMP_Interface_OIDS() {
  // Column OIDs without a leading dot. The name under each is the key the pollers use, which can
  // differ from the MIB object it reads.
  static const OidTable table({
      {"1.3.6.1.2.1.2.2.1.2", "ifDescr"},
      {"1.3.6.1.2.1.31.1.1.1.1", "ifName"},
      {"1.3.6.1.2.1.31.1.1.1.18", "ifAlias"},
      {"1.3.6.1.2.1.31.1.1.1.15", "ifSpeed"},  // ifHighSpeed, in megabits per second
      {"1.3.6.1.2.1.4.20.1.2", "ipAdEntIfIndex"},
      {"1.3.6.1.2.1.4.20.1.3", "ipAdEntNetMask"},
      {"1.3.6.1.2.1.55.1.8.1.2", "ipv6AddrPrefix"},  // ipv6AddrPfxLength
      {"1.3.6.1.2.1.17.1.4.1.2", "dot1dBasePortIfindex"},
      {"1.3.6.1.2.1.10.166.11.1.2.2.1.3", "mplsL3VpnVrfDescription"},
      {"1.3.6.1.2.1.10.166.11.1.2.2.1.4", "mplsL3VpnVrfRD"},
      {"1.3.6.1.2.1.10.166.11.1.2.3.1.4", "mplsL3VpnVrfRT"},
      {"1.3.6.1.2.1.10.166.11.1.2.1.1.2", "mplsL3VpnIfVpnClassification"},
      {"1.3.6.1.2.1.31.1.1.1.17", "ifConnectorPresent"},
      {"1.3.6.1.2.1.2.2.1.3", "ifType"},
      {"1.3.6.1.2.1.2.2.1.4", "ifMtu"},
      {"1.3.6.1.2.1.2.2.1.6", "ifPhysAddress"},
      {"1.3.6.1.2.1.2.2.1.7", "ifAdminStatus"},
      {"1.3.6.1.2.1.2.2.1.8", "ifOperStatus"},
      {"1.3.6.1.2.1.2.2.1.9", "ifLastChange"},
      {"1.3.6.1.2.1.31.1.2.1.3", "ifStackStatus"},
      {"1.0.8802.1.1.2.1.3.7.1.2", "lldpLocPortIdSubtype"},
      {"1.0.8802.1.1.2.1.3.7.1.3", "lldpLocPortId"},
      {"1.0.8802.1.1.2.1.3.7.1.4", "lldpLocPortDesc"},
      {"1.0.8802.1.1.2.1.4.1.1.6", "lldpRemPortIdSubtype"},
      {"1.0.8802.1.1.2.1.4.1.1.7", "lldpRemPortId"},
      {"1.0.8802.1.1.2.1.4.1.1.8", "lldpRemPortDesc"},
      {"1.0.8802.1.1.2.1.4.1.1.9", "lldpRemSysName"},
  });
  return table;
}

const OidTable& SNMP_Nokia_vrf_oids() {
  // vRtrName must stay first. Target and RD rows are kept only for a vRtrID that already has an
  // entry created from vRtrName.
  static const OidTable table({
      {"1.3.6.1.4.1.6527.3.1.2.3.1.1.4", "vRtrName"},
      {"1.3.6.1.4.1.6527.3.1.2.3.1.1.33", "vRtrVrfTarget"},
      {"1.3.6.1.4.1.6527.3.1.2.3.1.1.34", "vRtrVrfExportTarget"},
      {"1.3.6.1.4.1.6527.3.1.2.3.1.1.35", "vRtrVrfImportTarget"},
      {"1.3.6.1.4.1.6527.3.1.2.3.1.1.19", "vRtrRouteDistinguisher"},
  });
  return table;
}

const OidTable& SNMP_Nokia_interface_oids() {
  // vRtrIfGlobalIndex must stay first and vRiaInetAddress must come before vRiaInetPrefixLen. An
  // empty column ends the walk of the rest, so the order also decides what is skipped.
  static const OidTable table({
      {"1.3.6.1.4.1.6527.3.1.2.3.4.1.63", "vRtrIfGlobalIndex"},
      {"1.3.6.1.4.1.6527.3.1.2.3.4.1.4", "vRtrIfName"},
      {"1.3.6.1.4.1.6527.3.1.2.3.4.1.34", "vRtrIfDescription"},
      {"1.3.6.1.4.1.6527.3.1.2.3.54.1.103", "vRtrIfSpeed"},
      {"1.3.6.1.4.1.6527.3.1.2.3.6.1.9", "vRiaInetAddress"},
      {"1.3.6.1.4.1.6527.3.1.2.3.6.1.10", "vRiaInetPrefixLen"},
      {"1.3.6.1.4.1.6527.3.1.2.3.4.1.3", "vRtrIfType"},
      {"1.3.6.1.4.1.6527.3.1.2.3.4.1.62", "vRtrIfOperMtu"},
      {"1.3.6.1.4.1.6527.3.1.2.3.4.1.11", "vRtrIfPhysicalAddress"},
      {"1.3.6.1.4.1.6527.3.1.2.3.4.1.8", "vRtrIfAdminState"},
      {"1.3.6.1.4.1.6527.3.1.2.3.4.1.9", "vRtrIfOperState"},
      {"1.3.6.1.4.1.6527.3.1.2.3.4.1.61", "vRtrIfLastOperStateChange"},
      {"1.3.6.1.4.1.6527.3.1.2.3.4.1.5", "vRtrIfPortID"},
      {"1.3.6.1.4.1.6527.3.1.2.4.4.3.1.6", "sdpDescription"},
  });
  return table;
}

const OidTable& SNMP_Arista_oids() {
  static const OidTable table({
      {"1.3.6.1.4.1.30065.3.18.1.1.1.3", "aristaVrfRouteDistinguisher"},
      {"1.3.6.1.4.1.30065.3.18.1.2.1.1", "aristaVrfIfMembership"},
  });
  return table;
}

const OidTable& SNMP_Arista_IP_OIDS() {
  static const OidTable table({
      {"1.3.6.1.2.1.4.34.1.3", "ipAddressIfIndex"},
      {"1.3.6.1.2.1.4.34.1.5", "ipAddressPrefix"},
  });
  return table;
}

const std::regex& HuaweiVersionRE() {
  // Only one digit is captured before the dot: "Version 8.180" gives "8" and "180", while "Version
  // 10.1" does not fit the pattern.
  static const std::regex re(R"(Version (\d)\.(\d+))");
  return re;
}

const std::regex& NonAz09Chars() {
  // Each run of characters outside ASCII letters and digits is one match, so "a-/b" holds a single
  // match.
  static const std::regex re("[^a-zA-Z0-9]+");
  return re;
}

}  // namespace zendor::legacymetadata::metadata
