/*
 * Turns the Nokia router tables read over SNMP into interface records and VRF data.
 * PollNokiaInterfaceOids walks the VRF columns first and fills state.vrfs, keyed by vRtrID, with a
 * name, route distinguisher and route targets. It then walks the interface columns. The
 * vRtrIfGlobalIndex rows create the records, keyed by global index, and fill a map from local
 * index to global index. Each later column finds its record only through that map, so column order
 * matters. SDP rows create their own records, keyed by their local index. A failed walk ends the
 * whole poll with its error.
 */
#include <fmt/format.h>

#include "legacymetadata/api/ip.h"
#include "legacymetadata/metadata/index_parse.h"
#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/metadata/oids.h"
#include "legacymetadata/util/octets.h"
#include "legacymetadata/util/route_dist.h"
#include "legacymetadata/util/walk.h"
#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::metadata {

using snmplib::Asn1BER;

namespace {

// vRtrIf states (up 2, down 3, ...) as the standard if states they stand for.
std::uint64_t StandardState(std::uint64_t v) {
  // Case 1 becomes 4, 2 becomes 1 and 3 becomes 2; any other value, 0 or above 3, is returned as
  // it is, so an unknown state passes through unchanged.
  switch (v) {
    case 1:
      return 4;
    case 2:
      return 1;
    case 3:
      return 2;
    default:
      return v;
  }
}

}  // namespace

// Returns the walk result untouched and only logs about it. An error is logged at warning level
// when warnOnError is set and at debug level otherwise. An empty success is only logged at debug,
// and the caller decides what empty means.
kit::runtime::Task<kit::errors::Result<std::vector<snmplib::Variable>>> InterfaceMetadata::WalkVendorColumn(
    snmp::SNMPGetter& server, std::string_view oid, std::string_view name, std::string logName,
    bool warnOnError) const {
  auto walk = util::WalkOID(std::string(oid), server, log_, std::move(logName), kInterfacePrefix, *clock_);
  auto results = co_await std::move(walk);
  if (!results) {
    if (warnOnError) {
      log_.Warnf(kInterfacePrefix, "Error '{}' on {}/{}", results.error(), oid, name);
    } else {
      log_.Debugf(kInterfacePrefix, "Error '{}' on {}/{}", results.error(), oid, name);
    }
  } else if (results->empty()) {
    log_.Debugf(kInterfacePrefix, "No results on {}/{}", oid, name);
  }
  co_return results;
}

kit::runtime::Task<kit::errors::Error> InterfaceMetadata::PollNokiaInterfaceOids(snmp::SNMPGetter& server,
                                                                                 ifDataMap& records,
                                                                                 PollState& state) const {
  log_.Infof(kInterfacePrefix, "Querying Nokia OIDs");
  // Columns are walked in table order. vRtrName comes first because it is the only column that
  // creates VRF entries, and the others update entries that already exist.
  for (const auto& column : SNMP_Nokia_vrf_oids()) {
    auto walk = WalkVendorColumn(server, column.Oid, column.Name, "Nokia-Interface", false);
    auto results = co_await std::move(walk);
    // A failed walk ends the Nokia poll at once. Records and VRFs already filled by earlier
    // columns stay in place.
    if (!results) co_return results.error();
    // An empty column stops this loop, so every later VRF column goes unwalked, not just the empty
    // one.
    if (results->empty()) break;
    ProcessNokiaVrfResults(column.Oid, column.Name, *results, state.vrfs);
  }
  // Holds local row index to decimal global index for this poll only. It is filled by the
  // vRtrIfGlobalIndex rows and read by every later interface column.
  std::map<std::string, std::string> localIndexToGlobalIndex;
  for (const auto& column : SNMP_Nokia_interface_oids()) {
    auto walk = WalkVendorColumn(server, column.Oid, column.Name, "Nokia-Interface", false);
    auto results = co_await std::move(walk);
    if (!results) co_return results.error();
    // If vRtrIfGlobalIndex itself is empty, no other interface column is walked and no router
    // interface record is created.
    if (results->empty()) break;
    ProcessNokiaInterfaceResults(column.Oid, column.Name, *results, localIndexToGlobalIndex, records, state);
  }
  // A default Error means success.
  co_return kit::errors::Error();
}

void InterfaceMetadata::ProcessNokiaVrfResults(std::string_view oidVal, std::string_view oidName,
                                               const std::vector<snmplib::Variable>& results, id2vrf& vrfs) const {
  for (const auto& v : results) {
    log_.Debugf(kInterfacePrefix, "SNMP {}:{}", v.Name, util::VariableText(v));
    // The index is the part of the row name after the column OID; here it is the vRtrID.
    auto id = ParseOIDIndexFromResultName(v.Name, oidVal);
    if (!id) {
      log_.Warnf(kInterfacePrefix, "error parsing vRtrID: {}", id.error());
      continue;
    }
    log_.Debugf(kInterfacePrefix, "oidName: {}, vRtrID: {}", oidName, *id);
    // The lookup is done before the branch. The vRtrName branch does not use it, because that
    // branch writes by key.
    auto found = vrfs.find(*id);
    if (oidName == "vRtrName") {
      if (auto name = util::ReadOctetString(v, util::NO_TRUNCATE)) {
        // Resets the entry to a fresh vrf, so it depends on vRtrName being walked before the
        // target and RD columns. A row whose name cannot be read gets no entry, and its later
        // columns are dropped.
        vrfs[*id] = vrf();
        vrfs[*id].Name = *name;
        log_.Debugf(kInterfacePrefix, "vrf {}", *name);
      }
    } else if (oidName == "vRtrVrfTarget" || oidName == "vRtrVrfExportTarget" || oidName == "vRtrVrfImportTarget") {
      auto text = util::ReadOctetString(v, util::NO_TRUNCATE);
      if (!text || text->empty() || found == vrfs.end()) continue;
      // Drops a leading "target:" only when the text starts with it: "target:65000:1" becomes
      // "65000:1", while "65000:1" is kept whole.
      std::string rt = text->rfind("target:", 0) == 0 ? text->substr(7) : *text;
      // Type code: 3 for the combined target, 2 for export, 1 for import.
      std::string type = oidName == "vRtrVrfTarget" ? "3" : oidName == "vRtrVrfExportTarget" ? "2" : "1";
      // RT keeps only the last target seen for this VRF, while RTs collects every one with its
      // type.
      found->second.RT = rt;
      found->second.RTs.push_back({*id, type, rt});
    } else if (oidName == "vRtrRouteDistinguisher") {
      const auto* bytes = std::get_if<std::string>(&v.Value);
      if (v.Type != Asn1BER::OctetString || bytes == nullptr) continue;
      log_.Debugf(kInterfacePrefix, "rd {}", api::HexBytes(*bytes));
      // Only an 8-byte octet string is accepted as an RD; any other length is logged and skipped.
      if (bytes->size() != 8) {
        log_.Warnf(kInterfacePrefix, "SNMP vrf: Invalid RD: {}: {}", oidVal, api::HexBytes(*bytes));
        continue;
      }
      if (found == vrfs.end()) continue;
      vrf& vr = found->second;
      vr.RD = util::GetRouteDistinguisher(*bytes);
      auto value = util::GetRouteDistVal(vr.RD);
      if (!value) log_.Warnf(kInterfacePrefix, "SNMP vrf: Invalid RD: {}: {}", vr.RD, value.error());
      // When the RD text cannot be turned into a value, ExtRD falls back to 0 while RD keeps its
      // text.
      vr.ExtRD = value.value_or(0);
      log_.Debugf(kInterfacePrefix, "v.RD: {}, v.ExtRD: {}", vr.RD, vr.ExtRD);
    }
  }
}

void InterfaceMetadata::ProcessNokiaInterfaceResults(std::string_view oidVal, std::string_view oidName,
                                                     const std::vector<snmplib::Variable>& results,
                                                     std::map<std::string, std::string>& localIndexToGlobalIndex,
                                                     ifDataMap& records, PollState& state) const {
  for (const auto& v : results) {
    log_.Debugf(kInterfacePrefix, "SNMP {}:{}", v.Name, util::VariableText(v));
    auto parsed = ParseOIDIndexFromResultName(v.Name, oidVal);
    if (!parsed) {
      log_.Warnf(kInterfacePrefix, "Could not parse {}", v.Name);
      continue;
    }
    const std::string& local = *parsed;
    // Read for every row whatever the column; only the numeric columns below use it.
    const std::uint64_t number = util::ReadUnsigned(v);

    // Creates the record under its decimal global index, replacing any record already stored under
    // that key.
    if (oidName == "vRtrIfGlobalIndex") {
      const std::string global = std::to_string(number);
      auto rec = std::make_shared<api::InterfaceData>();
      rec->Index = global;
      records[global] = rec;
      // The vRtrID is the local index up to its first dot: local "1.5" gives "1". A local index
      // without a dot is used whole.
      const std::string vRtrID = local.substr(0, local.find('.'));
      log_.Debugf(kInterfacePrefix, "vRtrID: {}", vRtrID);
      auto found = state.vrfs.find(vRtrID);
      if (found != state.vrfs.end()) {
        const vrf& vr = found->second;
        rec->VrfName = vr.Name;
        rec->VrfRD = vr.RD;
        log_.Debugf(kInterfacePrefix, "VrfRD: {}", vr.RD);
        rec->VrfExtRD = vr.ExtRD;
        // Each VRF route target is copied onto the record, converted with its vRtrID and type
        // code.
        for (const auto& rt : vr.RTs) rec->VrfRTs.push_back(ConvertRouteTarget(rt.Index, rt.Type, rt.RouteTarget));
      }
      localIndexToGlobalIndex[local] = global;
      log_.Infof(kInterfacePrefix, "nokia global index polling. localIndex {} -> globalIndex {}", local, global);
      continue;
    }

    // SDP rows do not go through the global index map; they are keyed by their own local index and
    // never replace an existing record.
    if (oidName == "sdpDescription") {
      if (records.contains(local)) {
        log_.Warnf(kInterfacePrefix, "interface at SNMP index {} already exists, ignoring {}", local, oidName);
        continue;
      }
      log_.Debugf(kInterfacePrefix, "L2 SDP interface found at index {}", local);
      auto rec = std::make_shared<api::InterfaceData>();
      rec->Index = local;
      rec->Speed = 1000000;
      // For local index "7" the description is "sdp-7". The walked text becomes the alias, or an
      // empty string when it cannot be read.
      rec->Description = "sdp-" + local;
      rec->Alias = util::ReadOctetString(v, util::TRUNCATE).value_or("");
      rec->ExtraInfo["ifConnectorPresent"] = "logical";
      rec->ExtraInfo["sdpDescriptionIndex"] = local;
      records[local] = rec;
      continue;
    }

    // Address rows carry a three-part index. Their interface is found by dropping the last part:
    // "1.5.2" looks up "1.5". The third part is kept as an address-type hint for the prefix
    // length.
    const bool address_column = oidName == "vRiaInetAddress" || oidName == "vRiaInetPrefixLen";
    auto parts = SplitAll(local, ".");
    if (address_column) {
      log_.Debugf(kInterfacePrefix, "addressIndexes: [{}]", fmt::join(parts, " "));
      if (parts.size() != 3) {
        log_.Warnf(kInterfacePrefix, "Could not parse {}, addressIndexes: [{}]", v.Name, fmt::join(parts, " "));
        continue;
      }
    }
    auto global = localIndexToGlobalIndex.find(address_column ? local.substr(0, local.rfind('.')) : local);
    // Rows whose interface got no global index, or whose record is gone, are dropped without a
    // log.
    if (global == localIndexToGlobalIndex.end()) continue;
    auto found = records.find(global->second);
    if (found == records.end()) continue;
    api::InterfaceData& rec = *found->second;
    auto& extra = rec.ExtraInfo;

    if (oidName == "vRtrIfName") {
      if (auto name = util::ReadOctetString(v, util::TRUNCATE)) {
        rec.Description = *name;
        log_.Debugf(kInterfacePrefix, "globalIndex {} ifName: {}", global->second, *name);
        // Stores the same record pointer under the name, so later changes through either path show
        // in both.
        state.ifDescrToInterface[*name] = found->second;
        extra["vRtrIfGlobalIndex"] = global->second;
      }
    } else if (oidName == "vRtrIfDescription") {
      if (auto alias = util::ReadOctetString(v, util::TRUNCATE)) {
        rec.Alias = *alias;
        log_.Debugf(kInterfacePrefix, "globalIndex {} ifDescription: {}", global->second, *alias);
      }
    } else if (oidName == "vRtrIfSpeed") {
      // Integer division: a speed of 10000000000 is stored as 10000, and anything below 1000000
      // becomes 0.
      rec.Speed = number / 1000000;
    } else if (oidName == "vRtrIfType") {
      extra["vRtrIfType"] = std::to_string(number);
    } else if (oidName == "vRtrIfOperMtu") {
      extra["ifMtu"] = std::to_string(number);
    } else if (oidName == "vRtrIfPhysicalAddress") {
      const auto* bytes = std::get_if<std::string>(&v.Value);
      if (v.Type == Asn1BER::OctetString && bytes != nullptr && !bytes->empty()) {
        extra["ifPhysAddress"] = "0x" + api::HexBytes(*bytes);
      }
    } else if (oidName == "vRtrIfAdminState") {
      // Keeps the mapped standard value next to the raw one, so the raw vRtrIf state is still
      // available.
      extra["ifAdminStatus"] = std::to_string(StandardState(number));
      extra["vRtrIfAdminState"] = std::to_string(number);
    } else if (oidName == "vRtrIfOperState") {
      extra["ifOperStatus"] = std::to_string(StandardState(number));
      extra["vRtrIfOperState"] = std::to_string(number);
    } else if (oidName == "vRtrIfLastOperStateChange") {
      extra["ifLastChange"] = std::to_string(number);
    } else if (oidName == "vRtrIfPortID") {
      // The port ID is appended as a decimal string; repeated rows for one interface add more
      // entries.
      rec.AboveIfs.push_back(std::to_string(number));
    } else if (oidName == "vRiaInetAddress") {
      const auto* bytes = std::get_if<std::string>(&v.Value);
      if (v.Type != Asn1BER::OctetString || bytes == nullptr) continue;
      // Only 4- or 16-byte values are taken as addresses; other lengths are skipped with a debug
      // line.
      if (bytes->size() != 4 && bytes->size() != 16) {
        log_.Debugf(kInterfacePrefix, "skipping {}: an address of {} bytes", v.Name, bytes->size());
        continue;
      }
      // The first address becomes the primary one; later ones are added as aliases with an empty
      // netmask, waiting for a prefix-length row.
      if (rec.Address.empty()) {
        rec.Address = api::IPText(*bytes);
      } else {
        rec.AliasAddr.push_back({api::IPText(*bytes), ""});
      }
    } else if (oidName == "vRiaInetPrefixLen") {
      // The prefix length goes to the primary address if its netmask is empty, else to the first
      // alias that has an address but no netmask. This pairs lengths with addresses in walk order,
      // which needs vRiaInetAddress walked first.
      api::IPAddr* slot = rec.Netmask.empty() ? &rec : nullptr;
      for (auto& alias : rec.AliasAddr) {
        if (slot == nullptr && !alias.Address.empty() && alias.Netmask.empty()) slot = &alias;
      }
      if (slot == nullptr) continue;
      // The mask takes the width of the address it belongs to; the index
      // only hints at it.
      auto address = api::ParseIP(slot->Address);
      // With a parsed 4-byte address the width is 32. Only when the address does not parse does
      // the index hint decide: "2" gives 128, anything else 32.
      const int width = address ? static_cast<int>(address->size()) * 8 : parts[2] == "2" ? 128 : 32;
      // Prefix 24 on an IPv4 address gives a 4-byte mask with 24 leading one bits. A length above
      // the width, such as 40 on IPv4, stores "<nil>".
      slot->Netmask = number <= static_cast<std::uint64_t>(width)
                          ? api::IPText(api::CIDRMask(static_cast<int>(number), width / 8))
                          : "<nil>";
    }
  }
}

}  // namespace zendor::legacymetadata::metadata
