/*
 * Turns the rows of one SNMP column walk into interface records inside a PollState.
 * ProcessInterfaceMetadata parses each row's index from its name, drops rows whose value is an
 * exception, and picks a rule by column name. RecordRule creates records keyed by ifIndex. The
 * other rules only attach data to records and maps built by earlier walks, so a row whose
 * interface or VRF has not been seen yet is dropped. Column walk order therefore decides what
 * attaches. VRF columns first fill state.vrfs, and mplsL3VpnIfVpnClassification rows copy a VRF
 * onto an interface.
 */
#include <algorithm>

#include <fmt/format.h>

#include "legacymetadata/api/ip.h"
#include "legacymetadata/metadata/index_parse.h"
#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/util/octets.h"
#include "legacymetadata/util/route_dist.h"

namespace zendor::legacymetadata::metadata {

using snmplib::Asn1BER;

namespace {

// These three types carry no value: the agent marks a missing object, a missing instance, or the
// end of the MIB.
bool IsException(const snmplib::Variable& v) {
  return v.Type == Asn1BER::NoSuchObject || v.Type == Asn1BER::NoSuchInstance || v.Type == Asn1BER::EndOfMibView;
}

// Shorter names give a shorter prefix, which simply fails to match.
bool IsLldpColumn(std::string_view name) { return name.substr(0, 4) == "lldp"; }

bool IsLldpRemColumn(std::string_view name) { return name.substr(0, 7) == "lldpRem"; }

// Columns whose row index is not an ifIndex.
bool IsNonIfIndexColumn(std::string_view name) {
  // ipv6AddrPrefix is listed here too, but the dispatch catches it earlier, so VrfRule only ever
  // sees MPLS columns.
  return name == "ipv6AddrPrefix" || name.substr(0, 11) == "mplsL3VpnIf" || name.substr(0, 12) == "mplsL3VpnVrf";
}

// A text value where the tag promises one (OBJECT IDENTIFIER, IpAddress).
const std::string* TextOf(const snmplib::Variable& v, Asn1BER type) {
  return v.Type == type ? std::get_if<std::string>(&v.Value) : nullptr;
}

// The netmask goes to the primary address or to the first alias with that address.
void SetNetmask(api::InterfaceData& rec, const std::string& address, const std::string& mask) {
  // If the address matches neither the primary address nor any alias, the mask is dropped.
  if (rec.Address == address) {
    rec.Netmask = mask;
    return;
  }
  for (auto& alias : rec.AliasAddr) {
    if (alias.Address == address) {
      alias.Netmask = mask;
      return;
    }
  }
}

std::shared_ptr<api::InterfaceData> FindInterface(const ifDataMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace

void InterfaceMetadata::ProcessInterfaceMetadata(std::string_view target, std::string_view oidVal,
                                                 std::string_view oidName,
                                                 const std::vector<snmplib::Variable>& results,
                                                 PollState& state) const {
  // Each remote LLDP column has its own set of neighbours seen.
  std::map<std::string, bool> seen;
  for (const auto& v : results) {
    log_.Debugf(kInterfacePrefix, "SNMP {}:{}", v.Name, util::VariableText(v));
    auto index = ParseOIDIndexFromResultName(v.Name, oidVal);
    if (!index) {
      log_.Warnf(kInterfacePrefix, "error parsing oidIndex: {}", index.error());
      continue;
    }
    // Exceptions are checked after the index parses, so a row with an unparsable index is logged
    // as that error instead.
    if (IsException(v)) {
      log_.Debugf(kInterfacePrefix, "skipping {}: no value ({})", v.Name, util::VariableText(v));
      continue;
    }
    if (oidName == "ipAdEntIfIndex" || oidName == "ipAdEntNetMask" || oidName == "ipAddressIfIndex" ||
        oidName == "ipAddressPrefix") {
      AddressRule(oidName, *index, v, state);
    } else if (oidName == "ifStackStatus") {
      StackRule(target, *index, v, state);
    } else if (oidName == "dot1dBasePortIfindex") {
      ProcessDot1dBasePortTable(*index, v, state);
    } else if (IsLldpRemColumn(oidName)) {
      ProcessLLDPRemRow(target, oidName, *index, v, state, seen);
    } else if (IsLldpColumn(oidName)) {
      ProcessLLDPLocPortTable(target, *index, oidName, v, state);
    } else if (oidName == "ipv6AddrPrefix") {
      Ipv6PrefixRule(*index, v, state);
    } else if (IsNonIfIndexColumn(oidName)) {
      VrfRule(oidName, *index, v, state);
    } else {
      RecordRule(target, oidName, *index, v, state);
    }
  }
}

void InterfaceMetadata::RecordRule(std::string_view target, std::string_view oidName, const std::string& oidIndex,
                                   const snmplib::Variable& v, PollState& state) const {
  // operator[] inserts an empty slot for a new index. It is filled here with a record whose Index
  // is the row index, so later rules can find it.
  auto& slot = state.ifIndexToInterface[oidIndex];
  if (!slot) {
    slot = std::make_shared<api::InterfaceData>();
    slot->Index = oidIndex;
  }
  api::InterfaceData& rec = *slot;
  // The text is read only for the text columns, truncated by the reader. The number is read for
  // every column.
  auto text = [&] { return util::ReadOctetString(v, util::TRUNCATE); };
  std::uint64_t number = util::ReadUnsigned(v);
  if (oidName == "ifDescr") {
    if (auto t = text()) {
      rec.Description = *t;
      // The description map shares the same record. If two interfaces share a description, the
      // later row wins.
      state.ifDescrToInterface[*t] = slot;
    }
  } else if (oidName == "ifName") {
    if (auto t = text()) rec.Name = *t;
  } else if (oidName == "ifAlias") {
    if (auto t = text()) rec.Alias = *t;
  } else if (oidName == "ifSpeed") {
    rec.Speed = number;
  } else if (oidName == "ifType") {
    rec.Type = number;
  } else if (oidName == "ifMtu" || oidName == "ifLastChange" || oidName == "ifOperStatus") {
    rec.ExtraInfo[std::string(oidName)] = std::to_string(number);
  } else if (oidName == "ifAdminStatus") {
    rec.ExtraInfo["ifAdminStatus"] = std::to_string(number);
    // Each ifAdminStatus row also sets portMode to unknown.
    rec.ExtraInfo["portMode"] = "unknown";
  } else if (oidName == "ifPhysAddress") {
    const auto* bytes = std::get_if<std::string>(&v.Value);
    // A value that is empty or not an OctetString leaves ifPhysAddress unset.
    if (v.Type == Asn1BER::OctetString && bytes != nullptr && !bytes->empty()) {
      rec.ExtraInfo["ifPhysAddress"] = "0x" + api::HexBytes(*bytes);
    }
  } else if (oidName == "ifConnectorPresent") {
    // 1 is stored as physical and 2 as logical. Any other value is logged and nothing is stored.
    if (number == 1) {
      rec.ExtraInfo["ifConnectorPresent"] = "physical";
    } else if (number == 2) {
      rec.ExtraInfo["ifConnectorPresent"] = "logical";
    } else {
      log_.Warnf(kInterfacePrefix, "SNMP_ifConnectorPresent: {}: Unexpected value {}", target, number);
    }
  }
}

void InterfaceMetadata::AddressRule(std::string_view oidName, const std::string& oidIndex,
                                    const snmplib::Variable& v, PollState& state) const {
  // Address tables are indexed by the address, so the IP comes from the row index, not from the
  // value.
  auto ip = ParseIPFromOIDIndex(oidName, oidIndex);
  if (!ip) {
    log_.Warnf(kInterfacePrefix, "invalid ip address from {}, oidIndex={}, value {}", v.Name, oidIndex,
               util::ValueText(v.Value));
    return;
  }
  const std::string address = api::IPText(*ip);
  // The first address seen becomes the primary. Later distinct ones become aliases with no mask
  // yet, and repeats are ignored.
  if (oidName == "ipAdEntIfIndex" || oidName == "ipAddressIfIndex") {
    const auto* value = std::get_if<std::int64_t>(&v.Value);
    if (v.Type != Asn1BER::Integer || value == nullptr) return;
    const std::string ifIndex = std::to_string(*value);
    auto rec = FindInterface(state.ifIndexToInterface, ifIndex);
    if (!rec) return;
    if (rec->Address.empty()) {
      rec->Address = address;
    } else if (rec->Address != address &&
               std::none_of(rec->AliasAddr.begin(), rec->AliasAddr.end(),
                            [&](const api::IPAddr& a) { return a.Address == address; })) {
      rec->AliasAddr.push_back({address, ""});
    }
    // The address-to-ifIndex map is filled only when the record exists. The netmask rows below
    // depend on it.
    state.ifIpAddressToIfIndex[address] = ifIndex;
  } else if (oidName == "ipAdEntNetMask") {
    const auto* text = TextOf(v, Asn1BER::IPAddress);
    if (text == nullptr) return;
    auto mask = api::ParseIP(*text);
    // The mask must have the same byte length as the address, 4 or 16, or the row is skipped.
    if (!mask || mask->size() != ip->size()) {
      log_.Debugf(kInterfacePrefix, "skipping {}: not a mask of the address's family: {}", v.Name, *text);
      return;
    }
    auto ifIndex = state.ifIpAddressToIfIndex.find(address);
    // A mask row for an address that no ifIndex row claimed is dropped.
    if (ifIndex == state.ifIpAddressToIfIndex.end()) return;
    if (auto rec = FindInterface(state.ifIndexToInterface, ifIndex->second)) SetNetmask(*rec, address, api::IPText(*mask));
  } else {
    // ipAddressPrefix points to a prefix row through an OID value, from which the ifIndex and
    // prefix length are parsed.
    const auto* pointer = TextOf(v, Asn1BER::ObjectIdentifier);
    if (pointer == nullptr) return;
    auto parsed = ParseIfIndexAndNetmaskFromOIDIndex(oidName, *pointer);
    if (!parsed) {
      log_.Warnf(kInterfacePrefix, "error parsing netmask: {}", parsed.error());
      return;
    }
    if (!parsed->mask) {
      log_.Warnf(kInterfacePrefix, "invalid netmask from {}, value {}", v.Name, util::ValueText(v.Value));
      return;
    }
    // The pointer's own address type may disagree with the row's address.
    const int width = static_cast<int>(ip->size()) * 8;
    if (parsed->prefixLength > width) {
      log_.Warnf(kInterfacePrefix, "invalid netmask from {}, value {}", v.Name, util::ValueText(v.Value));
      return;
    }
    if (auto rec = FindInterface(state.ifIndexToInterface, parsed->ifIndex)) {
      SetNetmask(*rec, address, api::IPText(api::CIDRMask(parsed->prefixLength, width / 8)));
    }
  }
}

void InterfaceMetadata::Ipv6PrefixRule(const std::string& oidIndex, const snmplib::Variable& v,
                                       PollState& state) const {
  if (v.Type != Asn1BER::Integer) return;
  auto parts = SplitAll(oidIndex, ".");
  // The first index part is the ifIndex and the other 16 are the address bytes. Any other count is
  // dropped silently.
  if (parts.size() != 17) return;
  auto ip = ParseIPv6FromOIDIndex(JoinParts(parts, 1, 17));
  std::uint64_t length = util::ReadUnsigned(v);
  auto rec = FindInterface(state.ifIndexToInterface, std::string(parts[0]));
  // The row is dropped when the address fails to parse, the length exceeds 128, or the interface
  // is unknown.
  if (!ip || length > 128 || !rec) return;
  api::IPAddr addr{api::IPText(*ip), api::IPText(api::CIDRMask(static_cast<int>(length), 16))};
  // The first address becomes the primary with its mask. Every later one is appended as an alias.
  if (rec->Address.empty()) {
    rec->Address = addr.Address;
    rec->Netmask = addr.Netmask;
  } else {
    rec->AliasAddr.push_back(addr);
  }
}

void InterfaceMetadata::VrfRule(std::string_view oidName, const std::string& oidIndex, const snmplib::Variable& v,
                                PollState& state) const {
  if (oidName == "mplsL3VpnVrfDescription") {
    if (auto text = util::ReadOctetString(v, util::NO_TRUNCATE)) {
      // A description row creates the VRF entry, or resets one with the same key. The RD and RT
      // rows only update entries made here.
      state.vrfs[oidIndex] = vrf();
      state.vrfs[oidIndex].Descr = *text;
    }
  } else if (oidName == "mplsL3VpnVrfRD") {
    auto it = state.vrfs.find(oidIndex);
    auto text = util::ReadOctetString(v, util::NO_TRUNCATE);
    if (it == state.vrfs.end() || !text) return;
    auto expanded = ExpandASDotNotationRouteTarget(*text);
    if (!expanded) log_.Warnf(kInterfacePrefix, "SNMP vrf: Invalid RD: {}: {}", *text, expanded.error());
    // An invalid RD is logged and stored as an empty string, with ExtRD 0.
    it->second.RD = expanded.value_or("");
    auto value = util::GetRouteDistVal(*text);
    if (!value) log_.Warnf(kInterfacePrefix, "SNMP vrf: Invalid RD: {}: {}", it->second.RD, value.error());
    it->second.ExtRD = value.value_or(0);
  } else if (oidName == "mplsL3VpnVrfRT") {
    auto text = util::ReadOctetString(v, util::NO_TRUNCATE);
    auto parts = SplitAll(oidIndex, ".");
    if (!text || parts.size() < 4) return;
    auto it = state.vrfs.find(JoinParts(parts, 0, parts.size() - 2));
    if (it == state.vrfs.end()) return;
    auto expanded = ExpandASDotNotationRouteTarget(*text);
    if (!expanded) log_.Warnf(kInterfacePrefix, "SNMP vrf: Invalid RT: {}: {}", *text, expanded.error());
    // RT keeps only the latest row's value, while RTs collects every row.
    it->second.RT = expanded.value_or("");
    it->second.RTs.push_back(
        {std::string(parts[parts.size() - 2]), std::string(parts.back()), expanded.value_or("")});
  } else if (oidName == "mplsL3VpnIfVpnClassification") {
    auto parts = SplitAll(oidIndex, ".");
    if (v.Type != Asn1BER::Integer || parts.size() < 3) return;
    const std::string ifIndex(parts.back());
    // The last part is the ifIndex, and the rest is the same VRF key that the description rows
    // use.
    const std::string encoded = JoinParts(parts, 0, parts.size() - 1);
    log_.Debugf(kInterfacePrefix, "encodedVrfName:{}:{}", encoded, ifIndex);
    auto it = state.vrfs.find(encoded);
    auto rec = FindInterface(state.ifIndexToInterface, ifIndex);
    if (it == state.vrfs.end() || !rec) return;
    vrf& vr = it->second;
    log_.Debugf(kInterfacePrefix, "vrf->if vrf:{} if:{}", vr.Name, rec->LogId());
    // The key without its first part is decoded as the VRF name. If decoding fails, the earlier
    // name is kept.
    if (auto name = ParseStringIndexEncoding(encoded.substr(encoded.find('.') + 1))) vr.Name = *name;
    rec->VrfName = vr.Name;
    rec->VrfDescr = vr.Descr;
    rec->VrfRD = vr.RD;
    rec->VrfExtRD = vr.ExtRD;
    rec->VrfRT = vr.RT;
    // Only route targets walked before this row are copied. Each classification row appends them
    // to the interface again.
    for (const auto& rt : vr.RTs) rec->VrfRTs.push_back(ConvertRouteTarget(rt.Index, rt.Type, rt.RouteTarget));
  }
}

void InterfaceMetadata::StackRule(std::string_view target, const std::string& oidIndex, const snmplib::Variable& v,
                                  PollState& state) const {
  auto parts = SplitAll(oidIndex, ".");
  // The index must be exactly two parts: the higher ifIndex and the lower one.
  if (parts.size() != 2) {
    log_.Warnf(kInterfacePrefix, "incorrectly-indexed ifStackStatus instance: {}: {} -> {}", target, v.Name,
               util::ValueText(v.Value));
    return;
  }
  std::uint64_t status = util::ReadUnsigned(v);
  // Only status 1 or 2 is accepted. Any other value is logged and the row skipped.
  if (status != 1 && status != 2) {
    log_.Warnf(kInterfacePrefix, "bad ifStackStatus value: {}: {} -> {}", target, v.Name, util::ValueText(v.Value));
    return;
  }
  const std::string higher(parts[0]), lower(parts[1]);
  // An ifIndex of 0 stands for no interface on that side, so the row links nothing.
  if (higher == "0" || lower == "0") return;
  // Each side is linked only if its own record exists. For row 10.3, record 10 gets 3 in AboveIfs
  // and record 3 gets 10 in BelowIfs.
  if (auto rec = FindInterface(state.ifIndexToInterface, higher)) rec->AboveIfs.push_back(lower);
  if (auto rec = FindInterface(state.ifIndexToInterface, lower)) rec->BelowIfs.push_back(higher);
}

}  // namespace zendor::legacymetadata::metadata
