/*
 * Maps LLDP local ports to the poll's interface records and attaches remote-neighbour details to
 * those records. Bridge port rows fill PollState's portNumToIfMapping and local port rows fill
 * portNumToLLDP as their columns are walked. The first remote row runs MapLldpConnToInterface
 * once, so those tables must be walked before lldpRemTable. Remote rows then write into the
 * ExtraInfo of the mapped record, and a caller-held seen map keeps the first port id and
 * description per port and time mark. FinishLldpLocalPorts afterwards copies each mapped local
 * port id onto its record.
 */
#include <charconv>

#include "legacymetadata/api/ip.h"
#include "legacymetadata/metadata/index_parse.h"
#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/util/octets.h"
#include "snmp/tag_name.h"

namespace zendor::legacymetadata::metadata {

using snmplib::Asn1BER;

namespace {

using Group = std::map<std::string, std::vector<std::shared_ptr<api::InterfaceData>>>;

// Records indexed by each text that an LLDP port id or description may match; texts shared by
// several records are kept so that Unique can reject them.
struct Groups {
  Group byName, byDescription, byAlias, byPhysAddress;
};

// Empty names, descriptions and aliases are grouped too, under the empty key, but Unique never
// returns them; only records that have an ifPhysAddress entry join byPhysAddress.
Groups GroupInterfaces(const ifDataMap& records) {
  Groups g;
  for (const auto& [index, rec] : records) {
    g.byName[rec->Name].push_back(rec);
    g.byDescription[rec->Description].push_back(rec);
    g.byAlias[rec->Alias].push_back(rec);
    auto phys = rec->ExtraInfo.find("ifPhysAddress");
    if (phys != rec->ExtraInfo.end()) g.byPhysAddress[phys->second].push_back(rec);
  }
  return g;
}

// A match counts only when exactly one record carries the text: if two records are described
// "uplink", a port described "uplink" maps to neither.
std::shared_ptr<api::InterfaceData> Unique(const Group& group, const std::string& text) {
  if (text.empty()) return nullptr;
  auto it = group.find(text);
  return it != group.end() && it->second.size() == 1 ? it->second.front() : nullptr;
}

std::shared_ptr<api::InterfaceData> LookupInterface(const ifDataMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

// True only for a whole, non-empty run of digits that fits in 64 bits: "30" passes, while "", "3a"
// and an out-of-range number fail, so a local port id is looked up as an ifIndex only when it
// reads as one.
bool IsDecimal(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Candidates are given in order of preference; null ones are passed over.
std::shared_ptr<api::InterfaceData> FirstOf(std::initializer_list<std::shared_ptr<api::InterfaceData>> candidates) {
  for (const auto& c : candidates) {
    if (c) return c;
  }
  return nullptr;
}

// A port id as stored: MAC addresses in hexadecimal, the other handled
// subtypes as text; none for an unhandled subtype.
std::optional<std::string> PortIdText(std::string_view subtype, const std::string& bytes) {
  // Subtypes 1, 5 and 7 keep the raw bytes; subtype 3 becomes hexadecimal, so the six bytes 00 11
  // 22 33 44 55 give "0x001122334455", the text that must equal a record's ifPhysAddress for
  // byPhysAddress to match.
  if (subtype == "1" || subtype == "5" || subtype == "7") return bytes;
  if (subtype == "3") return "0x" + api::HexBytes(bytes);
  return std::nullopt;
}

std::string Tag(const snmplib::Variable& v) { return snmp::TagName(v.Type); }

}  // namespace

// oidIndex is the bridge port number and the value is an ifIndex; a port is recorded only when a
// record exists for that ifIndex, so row 5 with value 20 ties port 5 to record 20, a tie that
// MapLldpConnToInterface prefers over every other match.
void InterfaceMetadata::ProcessDot1dBasePortTable(const std::string& oidIndex, const snmplib::Variable& v,
                                                  PollState& state) const {
  if (auto rec = LookupInterface(state.ifIndexToInterface, std::to_string(util::ReadUnsigned(v)))) {
    state.portNumToIfMapping[oidIndex] = rec;
  }
}

void InterfaceMetadata::ProcessLLDPLocPortTable(std::string_view target, const std::string& oidIndex,
                                                std::string_view oidName, const snmplib::Variable& v,
                                                PollState& state) const {
  // operator[] creates the port's entry on any column, so a port seen only through its description
  // still takes part in the mapping.
  lldpLocConnection& conn = state.portNumToLLDP[oidIndex];
  const std::string value = util::ValueText(v.Value);
  const auto* bytes = std::get_if<std::string>(&v.Value);
  if (oidName == "lldpLocPortIdSubtype") {
    if (v.Type == Asn1BER::Integer && std::holds_alternative<std::int64_t>(v.Value)) {
      conn.locPortSubtype = std::to_string(std::get<std::int64_t>(v.Value));
    } else {
      log_.Warnf(kInterfacePrefix, "unexpected type on lldpLocPortIdSubtype {}: {} {} {}", target, v.Name, Tag(v),
                 value);
    }
  } else if (oidName == "lldpLocPortId") {
    if (v.Type != Asn1BER::OctetString) {
      log_.Warnf(kInterfacePrefix, "unexpected type on lldpLocPortId {}: {} {} {}", target, v.Name, Tag(v), value);
      return;
    }
    if (bytes == nullptr) return;
    // The id is kept only if the subtype column for this port was processed earlier; otherwise it
    // is dropped with a warning, so the subtype column must be walked first.
    if (conn.locPortSubtype.empty()) {
      log_.Warnf(kInterfacePrefix, "lldpLocPortId present, but not lldpLocPortIdSubtype: {}: {} {} {}", target,
                 v.Name, Tag(v), value);
    } else if (auto id = PortIdText(conn.locPortSubtype, *bytes)) {
      conn.locPortId = *id;
    } else {
      log_.Warnf(kInterfacePrefix, "unexpected subtype for lldpLocPortId: {}: {} {} {} {}", target, v.Name, Tag(v),
                 value, conn.locPortSubtype);
    }
  } else if (oidName == "lldpLocPortDesc") {
    if (v.Type != Asn1BER::OctetString) {
      log_.Warnf(kInterfacePrefix, "unexpected type on {}: {} {} {} {}", target, oidName, v.Name, Tag(v), value);
    } else if (bytes != nullptr) {
      conn.locPortDesc = *bytes;
    }
  }
}

// Ports already tied through the bridge port table keep that record. Otherwise the order depends
// on the subtype: first a unique name, alias or physical address equal to the port id, then a
// unique description, then the record whose ifIndex equals the LLDP port number. A port left
// without a record keeps an empty ifIndex, which makes remote rows and FinishLldpLocalPorts skip
// it.
void InterfaceMetadata::MapLldpConnToInterface(std::string_view target, PollState& state) const {
  const Groups g = GroupInterfaces(state.ifIndexToInterface);
  for (auto& [portNum, conn] : state.portNumToLLDP) {
    std::shared_ptr<api::InterfaceData> rec = LookupInterface(state.portNumToIfMapping, portNum);
    if (!rec) {
      auto portRec = LookupInterface(state.ifIndexToInterface, portNum);
      auto descMatch = Unique(g.byDescription, conn.locPortDesc);
      auto nameMatch = Unique(g.byName, conn.locPortId);
      const std::string& subtype = conn.locPortSubtype;
      if (subtype == "5") {
        rec = FirstOf({nameMatch, descMatch, portRec});
      } else if (subtype == "1") {
        rec = FirstOf({Unique(g.byAlias, conn.locPortId), descMatch, portRec});
      } else if (subtype == "3") {
        rec = FirstOf({Unique(g.byPhysAddress, conn.locPortId), descMatch, portRec});
      } else if (subtype == "7") {
        // Example: subtype 7 with id "30" on port 5, with no name or description match, falls
        // through to FirstOf, which picks port record 5 before idRec 30.
        auto idRec = IsDecimal(conn.locPortId) ? LookupInterface(state.ifIndexToInterface, conn.locPortId) : nullptr;
        if (nameMatch && nameMatch == descMatch) {
          rec = nameMatch;
        } else if (descMatch && portRec && idRec && idRec->Index == descMatch->Index) {
          rec = descMatch;
        } else if (nameMatch && nameMatch->Index == portNum) {
          rec = nameMatch;
        } else if (descMatch && descMatch->Index == portNum) {
          rec = descMatch;
        } else {
          rec = FirstOf({nameMatch, descMatch, portRec, idRec});
        }
        if (!rec) log_.Warnf(kInterfacePrefix, "unable to map lldp port with subtype local: {}: {}", target, portNum);
      } else {
        // An empty subtype, as when only a description was walked, also lands here and warns.
        log_.Warnf(kInterfacePrefix, "unexpected subtype for lldpLocPortId: {}: {}", target, subtype);
        rec = FirstOf({descMatch, portRec});
      }
    }
    if (rec) conn.ifIndex = rec->Index;
  }
}

void InterfaceMetadata::ProcessLLDPRemRow(std::string_view target, std::string_view oidName,
                                          const std::string& oidIndex, const snmplib::Variable& v, PollState& state,
                                          std::map<std::string, bool>& seen) const {
  // Mapping runs once per poll, on the first remote row; local or bridge port rows that arrive
  // after it are never mapped.
  if (!state.hasMappedPortNumToIfindex) {
    MapLldpConnToInterface(target, state);
    state.hasMappedPortNumToIfindex = true;
  }
  const std::string value = util::ValueText(v.Value);
  // Remote rows are indexed by time mark, local port number and remote index; parts[1] selects the
  // port and parts[0] the time mark.
  auto parts = SplitAll(oidIndex, ".");
  if (parts.size() != 3) {
    log_.Warnf(kInterfacePrefix, "incorrectly-indexed lldpRemTable instance: {}: {} -> {}", target, v.Name, value);
    return;
  }
  const std::string portNum(parts[1]);
  auto conn = state.portNumToLLDP.find(portNum);
  if (conn == state.portNumToLLDP.end() || conn->second.ifIndex.empty()) return;
  auto rec = LookupInterface(state.ifIndexToInterface, conn->second.ifIndex);
  if (!rec) {
    log_.Warnf(kInterfacePrefix,
               "Was unable to map remote lldp connection's port number to an ifindex: {}: {} {} {}, portNumber: {}",
               target, v.Name, Tag(v), value, portNum);
    return;
  }
  // The key leaves out the remote index, so two neighbours on one port under the same time mark
  // share it: rows 0.5.1 and 0.5.2 both use the key for port 5 and time mark 0, and the second
  // one's port id and description are refused.
  const std::string key = std::string(oidName) + "_" + portNum + "_" + std::string(parts[0]);
  const auto* bytes = std::get_if<std::string>(&v.Value);
  const bool octets = v.Type == Asn1BER::OctetString;
  // All neighbours of a port write into the same record, so the subtype and the system name keep
  // the last value written.
  auto& extra = rec->ExtraInfo;
  if (oidName == "lldpRemPortIdSubtype") {
    if (v.Type == Asn1BER::Integer && std::holds_alternative<std::int64_t>(v.Value)) {
      extra["lldpRemPortIdSubtype"] = std::to_string(std::get<std::int64_t>(v.Value));
    } else {
      log_.Warnf(kInterfacePrefix, "unexpected type on lldpRemPortIdSubtype {}: {} {} {}", target, v.Name, Tag(v),
                 value);
    }
  } else if (oidName == "lldpRemPortId") {
    if (!octets) {
      log_.Warnf(kInterfacePrefix, "unexpected type on lldpRemPortId {}: {} {} {}", target, v.Name, Tag(v), value);
      return;
    }
    // seen[key] inserts false for a key not met before.
    if (seen[key]) {
      log_.Warnf(kInterfacePrefix, "lldp unsupported incrementing sequence number value {}: {} {} {}", target,
                 v.Name, Tag(v), value);
      return;
    }
    if (bytes == nullptr) return;
    // The subtype read here is whatever the record's ExtraInfo holds from the subtype column,
    // which was walked before this one.
    auto subtype = extra.find("lldpRemPortIdSubtype");
    if (subtype == extra.end() || subtype->second.empty()) {
      log_.Warnf(kInterfacePrefix, "lldpRemPortId present, but not lldpRemPortIdSubtype: {}: {} {} {}", target,
                 v.Name, Tag(v), value);
    } else if (auto id = PortIdText(subtype->second, *bytes)) {
      extra["lldpRemPortId"] = *id;
    } else {
      log_.Warnf(kInterfacePrefix, "unexpected subtype for lldpRemPortId: {}: {} {} {} {}", target, v.Name, Tag(v),
                 value, subtype->second);
    }
    auto id = extra.find("lldpRemPortId");
    // The key is marked seen whenever the record holds a non-empty port id after this row,
    // including one left by an earlier row under another key; a row refused for its subtype
    // otherwise leaves the key open.
    if (id != extra.end() && !id->second.empty()) seen[key] = true;
  } else if (oidName == "lldpRemPortDesc") {
    if (!octets) {
      log_.Warnf(kInterfacePrefix, "unexpected type on {}: {} {} {} {}", target, oidName, v.Name, Tag(v), value);
      return;
    }
    if (seen[key]) {
      log_.Warnf(kInterfacePrefix, "lldp unsupported incrementing sequence number value: {}: {} {} {}", target,
                 v.Name, Tag(v), value);
      return;
    }
    if (bytes == nullptr) return;
    // The description is marked seen before it is stored, even when it is empty.
    seen[key] = true;
    extra["lldpRemPortDesc"] = *bytes;
  } else if (oidName == "lldpRemSysName") {
    if (!octets) {
      log_.Warnf(kInterfacePrefix, "unexpected type on {}: {} {} {} {}", target, oidName, v.Name, Tag(v), value);
    } else if (bytes != nullptr) {
      extra["lldpRemSysName"] = *bytes;
    }
  }
}

// Only ports given an ifIndex by MapLldpConnToInterface get their local port id copied, so nothing
// is copied in a poll without remote rows.
void InterfaceMetadata::FinishLldpLocalPorts(PollState& state) const {
  for (const auto& [portNum, conn] : state.portNumToLLDP) {
    if (conn.locPortId.empty() || conn.ifIndex.empty()) continue;
    if (auto rec = LookupInterface(state.ifIndexToInterface, conn.ifIndex)) rec->ExtraInfo["lldpLocPortId"] = conn.locPortId;
  }
}

}  // namespace zendor::legacymetadata::metadata
