/*
 * Fetches the device's system group by SNMP GET, in as many requests as the getter's OID limit
 * needs, and fills one DeviceMetricsMetadata. Each returned variable is matched back to its column
 * by name and stored by Apply according to its value's form. The whole result becomes nullopt when
 * no field got a value.
 */
#include "legacymetadata/metadata/device_metadata.h"

#include <fmt/format.h>

#include "legacymetadata/metadata/oids.h"
#include "legacymetadata/util/octets.h"
#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::metadata {

namespace {

constexpr const char* kDeviceMetadataPrefix = "[Legacy Metadata]";

bool IsBytes(const snmplib::Variable& v) {
  return std::holds_alternative<std::string>(v.Value) && v.Type != snmplib::Asn1BER::ObjectIdentifier &&
         v.Type != snmplib::Asn1BER::IPAddress;
}

void Apply(const snmplib::Variable& v, std::string_view column, api::DeviceMetricsMetadata& m) {
  if (column == SNMP_sysServices) {
    m.SysServices = util::ToInt64(v.Value);
    return;
  }
  if (column == SNMP_sysObjectID) {
    if (v.Type == snmplib::Asn1BER::ObjectIdentifier && std::holds_alternative<std::string>(v.Value)) {
      m.SysObjectID = std::get<std::string>(v.Value);
    }
    return;
  }
  // Text fields take only byte-string values; any other form leaves the field as it was.
  if (!IsBytes(v)) return;
  const auto& text = std::get<std::string>(v.Value);
  if (column == SNMP_sysDescr) m.SysDescr = text;
  if (column == SNMP_sysContact) m.SysContact = text;
  if (column == SNMP_sysName) m.SysName = text;
  if (column == SNMP_sysLocation) m.SysLocation = text;
}

std::string GoSyntax(const api::DeviceMetricsMetadata& m) {
  return fmt::format(
      "api.DeviceMetricsMetadata{{SysName:\"{}\", SysObjectID:\"{}\", SysDescr:\"{}\", SysLocation:\"{}\", "
      "SysContact:\"{}\", SysServices:{}}}",
      m.SysName, m.SysObjectID, m.SysDescr, m.SysLocation, m.SysContact, m.SysServices);
}

}  // namespace

kit::runtime::Task<kit::errors::Result<std::optional<api::DeviceMetricsMetadata>>> GetDeviceMetadata(
    zendorlog::Logger log, snmp::SNMPGetter& server) {
  std::vector<std::string> oids;
  // Without the leading dot: not every getter reads a dotted name.
  for (const auto& column : SNMP_device_metadata_oids()) oids.push_back(column.Oid.substr(1));
  // Devices refuse a GET of more names than they take.
  const int max_oids = server.Settings().MaxOIDs;
  // MaxOIDs of zero or below means no limit, so everything goes in one GET. E.g. six OIDs with
  // MaxOIDs 4 give GETs of 4 and 2.
  std::size_t per_get = max_oids > 0 ? static_cast<std::size_t>(max_oids) : oids.size();
  std::vector<snmplib::Variable> variables;
  for (std::size_t at = 0; at < oids.size(); at += per_get) {
    std::vector<std::string> chunk(oids.begin() + at, oids.begin() + std::min(oids.size(), at + per_get));
    auto get = server.Get(std::move(chunk));
    auto packet = co_await std::move(get);
    // A failing GET fails the whole call, dropping the variables of earlier chunks.
    if (!packet) co_return tl::unexpected(packet.error());
    for (auto& v : packet->Variables) variables.push_back(std::move(v));
  }

  api::DeviceMetricsMetadata m;
  for (const auto& v : variables) {
    log.Debugf(kDeviceMetadataPrefix, "pdu: {}", util::VariableText(v));
    // Variables with no value or with an SNMP exception type are skipped, not treated as errors.
    if (std::holds_alternative<std::monostate>(v.Value) || v.Type == snmplib::Asn1BER::NoSuchObject ||
        v.Type == snmplib::Asn1BER::NoSuchInstance || v.Type == snmplib::Asn1BER::EndOfMibView) {
      continue;
    }
    auto column = SNMP_device_metadata_oids().Lookup(v.Name);
    // A name the column table does not know is logged and skipped; the other variables still
    // count.
    if (column.empty()) {
      log.Errorf(kDeviceMetadataPrefix, "SNMP Device Metadata: Unknown oid retrieved: {}", v.Name);
      continue;
    }
    Apply(v, column, m);
  }
  if (m.Empty()) {
    log.Infof(kDeviceMetadataPrefix, "SNMP Device Metadata: No data received");
    co_return std::nullopt;
  }
  log.Infof(kDeviceMetadataPrefix, "SNMP Device Metadata: Data received: {}", GoSyntax(m));
  co_return m;
}

}  // namespace zendor::legacymetadata::metadata
