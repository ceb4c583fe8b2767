/*
 * Reads Arista VRF data over SNMP and attaches it to the poll's interface records. It then walks
 * IP columns once in the default context and once for each VRF it found. PollAristaInterfaceOids
 * walks the vendor columns through ProcessAristaVrfResults, which builds a map of VRFs keyed by
 * name and copies a VRF's fields onto each member interface. For the IP walks, the shared getter
 * is reconfigured per VRF and each result goes to ProcessInterfaceMetadata with a side state of
 * its own. The getter's saved settings are put back at the end.
 */
#include "legacymetadata/metadata/index_parse.h"
#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/metadata/oids.h"
#include "legacymetadata/util/octets.h"
#include "legacymetadata/util/route_dist.h"
#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::metadata {

kit::runtime::Task<kit::errors::Error> InterfaceMetadata::PollAristaInterfaceOids(snmp::SNMPGetter& server,
                                                                                  const ifDataMap& records) const {
  log_.Debugf(kInterfacePrefix, "Querying Arista OIDs");
  id2vrf vrfs;
  for (const auto& column : SNMP_Arista_oids()) {
    auto walk = WalkVendorColumn(server, column.Oid, column.Name, "Arista-Interface", true);
    auto results = co_await std::move(walk);
    if (!results) co_return results.error();
    // An empty column ends the vendor walk and skips the later columns too. Membership rows only
    // find VRFs recorded by earlier route-distinguisher rows, so the column order matters.
    if (results->empty()) break;
    ProcessAristaVrfResults(column.Oid, column.Name, *results, records, vrfs);
  }

  const snmp::GetterSettings saved = server.Settings();
  const std::string target = server.Target();
  // Fresh side maps; the records are the poll's own.
  PollState aux;
  aux.ifIndexToInterface = records;
  // The empty name comes first and means the default context. It never reconfigures the getter, so
  // it must run before any VRF settings are applied.
  std::vector<std::string> names{""};
  for (const auto& [name, vr] : vrfs) names.push_back(name);
  for (const auto& name : names) {
    for (const auto& column : SNMP_Arista_IP_OIDS()) {
      if (!name.empty()) {
        snmp::GetterSettings vrf = saved;
        // E.g. community public and VRF blue give community public@blue with context blue.
        vrf.Community = saved.Community + "@" + name;
        vrf.ContextName = name;
        server.Configure(std::move(vrf));
        log_.Infof(kInterfacePrefix, "arista walking IP oids with vrf name {}", name);
      }
      // A failed context is logged and the other contexts still count.
      auto walk = WalkVendorColumn(server, column.Oid, column.Name, "Arista-Interface for " + name, true);
      auto results = co_await std::move(walk);
      // A failed or empty walk skips this context's remaining IP columns without failing the poll.
      if (!results || results->empty()) break;
      ProcessInterfaceMetadata(target, column.Oid, column.Name, *results, aux);
    }
  }
  server.Configure(saved);
  co_return kit::errors::Error();
}

void InterfaceMetadata::ProcessAristaVrfResults(std::string_view oidVal, std::string_view oidName,
                                                const std::vector<snmplib::Variable>& results,
                                                const ifDataMap& records, id2vrf& vrfs) const {
  for (const auto& v : results) {
    log_.Debugf(kInterfacePrefix, "SNMP {}:{}", v.Name, util::VariableText(v));
    const std::string index = util::IndexBelow(v.Name, oidVal);
    // The index holds a VRF id, a dot, then the name in string index encoding; the text before the
    // first dot is the id.
    if (oidName == "aristaVrfRouteDistinguisher") {
      auto dot = index.find('.');
      if (index.size() < 2 || dot == std::string::npos) {
        log_.Warnf(kInterfacePrefix, "Could not parse {}", v.Name);
        continue;
      }
      const std::string encoded = index.substr(dot + 1);
      auto name = ParseStringIndexEncoding(encoded);
      if (!name) {
        log_.Warnf(kInterfacePrefix, "failed to parse the name encoding {} {}\n", encoded, name.error());
        continue;
      }
      log_.Debugf(kInterfacePrefix, "vrf id {}, name {}", index.substr(0, dot), *name);
      auto rd = util::ReadOctetString(v, util::NO_TRUNCATE);
      if (!rd) continue;
      // An unreadable RD only warns: the VRF is still recorded with ExtRD 0. A repeated name
      // replaces the earlier entry.
      auto value = util::GetRouteDistVal(*rd);
      if (!value) log_.Warnf(kInterfacePrefix, "SNMP VRF: Invalid RD: {}: {}", *rd, value.error());
      vrf vr;
      vr.Name = *name;
      vr.RD = *rd;
      vr.ExtRD = value.value_or(0);
      vrfs[*name] = vr;
    } else if (oidName == "aristaVrfIfMembership") {
      if (index.empty()) {
        log_.Warnf(kInterfacePrefix, "Could not parse {}", v.Name);
        continue;
      }
      log_.Debugf(kInterfacePrefix, "interface {}", index);
      // Here the index is the ifIndex and the value is the VRF's name. Rows naming an unknown VRF
      // or interface are skipped silently.
      auto name = util::ReadOctetString(v, util::NO_TRUNCATE);
      if (!name) continue;
      auto found = vrfs.find(*name);
      auto rec = records.find(index);
      if (found == vrfs.end() || rec == records.end()) continue;
      const vrf& vr = found->second;
      log_.Debugf(kInterfacePrefix, "vrf->if vrf:{} if:{}", vr.Name, rec->second->LogId());
      rec->second->VrfName = vr.Name;
      rec->second->VrfRD = vr.RD;
      rec->second->VrfExtRD = vr.ExtRD;
      // RT is not assigned in this function, so it carries whatever a default-constructed vrf
      // holds.
      rec->second->VrfRT = vr.RT;
    }
  }
}

}  // namespace zendor::legacymetadata::metadata
