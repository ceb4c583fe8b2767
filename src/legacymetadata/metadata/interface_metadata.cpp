/*
 * Polls interface metadata from a device over SNMP and returns one record per interface with a
 * 32-bit Index, along with the manufacturer text. Poll walks the interface columns in order into a
 * shared PollState, filters the records, then runs one of three vendor passes chosen from the
 * lowercased manufacturer. It then fills isAbove/isBelow extra info, lets CopyInterfaceMetadata
 * fill missing aliases and addresses from related interfaces, falls back from Description to Name
 * and checks the counts. A failed walk or vendor pass, no valid records, or no descriptions at all
 * end the poll with an error.
 */
#include "legacymetadata/metadata/interface_metadata.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "legacymetadata/metadata/oids.h"
#include "legacymetadata/util/manufacturer.h"
#include "legacymetadata/util/octets.h"
#include "legacymetadata/util/walk.h"
#include "lib/kit/gotext/quote.h"
#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::metadata {

namespace {

bool IsInt32(std::string_view text) {
  // A leading '+' is accepted; empty text, trailing characters or values outside int32 fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// The text before the first "." of a logical interface's description.
std::optional<std::string> ParentInterfaceDescriptionFromDescription(std::string_view description) {
  auto dot = description.find('.');
  // "ge-0/0/1.100" gives "ge-0/0/1"; a description without a dot has no parent.
  if (dot == std::string_view::npos) return std::nullopt;
  return std::string(description.substr(0, dot));
}

}  // namespace

InterfaceMetadata::InterfaceMetadata(zendorlog::Logger log, std::int64_t companyId,
                                     bool isCopyInterfaceMetadataFromLogical, bool isForceHuawei16BitFix,
                                     const kit::runtime::Clock& clock)
    : log_(std::move(log)),
      company_id_(companyId),
      is_copy_interface_metadata_from_logical_(isCopyInterfaceMetadataFromLogical),
      is_force_huawei_16bit_fix_(isForceHuawei16BitFix),
      clock_(&clock) {}

InterfaceMetadata NewInterfaceMetadata(zendorlog::Logger log, std::int64_t companyId,
                                       bool isCopyInterfaceMetadataFromLogical, bool isForceHuawei16BitFix) {
  return InterfaceMetadata(std::move(log), companyId, isCopyInterfaceMetadataFromLogical, isForceHuawei16BitFix);
}

kit::runtime::Task<kit::errors::Result<PollResult>> InterfaceMetadata::Poll(snmp::SNMPGetter& server) const {
  const std::string target = server.Target();
  PollState state;
  // The first failing walk aborts the whole poll, dropping what earlier columns gathered.
  for (const auto& column : SNMP_Interface_OIDS()) {
    auto walk = util::WalkOID(column.Oid, server, log_, "Interface", kInterfacePrefix, *clock_);
    auto results = co_await std::move(walk);
    if (!results) {
      co_return tl::unexpected(kit::errors::Errorf(
          "failed polling interface metadata for {} (stopping all other polls): {}", column.Name, results.error()));
    }
    ProcessInterfaceMetadata(target, column.Oid, column.Name, *results, state);
  }
  // Runs once after every column has filled the state.
  FinishLldpLocalPorts(state);

  ifDataMap records = OmitInvalidSnmpId(state.ifIndexToInterface);
  if (records.empty()) {
    auto err = kit::errors::New("zero interfaces found");
    log_.Warnf(kInterfacePrefix, "failed polling interface metadata: {}: {}", target, err);
    co_return tl::unexpected(err);
  }

  auto read = util::GetDeviceManufacturer(server, log_);
  std::string manufacturer = co_await std::move(read);
  std::string lower = manufacturer;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  log_.Infof(kInterfacePrefix, "manufacturer: {}", lower);

  kit::errors::Error vendor_err;
  // An empty manufacturer also takes the first pass, which gets the filtered records and the
  // state; the second gets only the description map and the third only the records.
  if (Contains(lower, "timos") || Contains(lower, "nokia") || lower.empty()) {
    log_.Infof(kInterfacePrefix, "Running Nokia-specific polling (manufacturer='{}')", lower);
    auto nokia = PollNokiaInterfaceOids(server, records, state);
    vendor_err = co_await std::move(nokia);
    // This failure is logged and still returned below.
    if (vendor_err) log_.Errorf(kInterfacePrefix, "Nokia polling failed: {}", vendor_err);
  } else if (Contains(lower, "versa")) {
    auto versa = PollVersaIfIPData(server, state.ifDescrToInterface);
    vendor_err = co_await std::move(versa);
  } else if (Contains(lower, "arista")) {
    auto arista = PollAristaInterfaceOids(server, records);
    vendor_err = co_await std::move(arista);
  }
  // A vendor error fails the poll; a manufacturer matching none of the three skips this step.
  if (vendor_err) co_return tl::unexpected(vendor_err);

  for (auto& [index, rec] : records) {
    // Stored as comma-joined lists such as "3,4".
    if (!rec->AboveIfs.empty()) rec->ExtraInfo["isAbove"] = Join(rec->AboveIfs);
    if (!rec->BelowIfs.empty()) rec->ExtraInfo["isBelow"] = Join(rec->BelowIfs);
  }
  // Runs before the Name fallback below, so a record without a description is matched by its empty
  // Description, not its Name.
  CopyInterfaceMetadata(records, state.ifDescrToInterface, lower);

  std::size_t aliases = 0, descriptions = 0;
  for (auto& [index, rec] : records) {
    if (rec->Description.empty()) rec->Description = rec->Name;
    aliases += !rec->Alias.empty();
    descriptions += !rec->Description.empty();
  }
  if (descriptions == 0) {
    log_.Errorf(kInterfacePrefix,
                "counts analysis - Failed polling interface metadata on {}. found interface metadata for {} "
                "interfaces but found {} ifAlias and {} ifDescr values",
                target, records.size(), aliases, 0);
    co_return tl::unexpected(kit::errors::New("entirely missing ifDescr"));
  }
  // A device with no aliases at all draws no warning; some but not all aliases, or any missing
  // description, does.
  if ((aliases > 0 && aliases < records.size()) || descriptions < records.size()) {
    log_.Warnf(kInterfacePrefix,
               "counts analysis - found interface metadata on {} for {} interfaces but only found {} ifAlias and "
               "{} ifDescr values",
               target, records.size(), aliases, descriptions);
  }
  // The manufacturer is returned in its original case.
  PollResult result{{}, manufacturer};
  for (const auto& [index, rec] : records) result.Interfaces.emplace(index, *rec);
  co_return result;
}

ifDataMap InterfaceMetadata::OmitInvalidSnmpId(const ifDataMap& records) const {
  ifDataMap kept;
  for (const auto& [index, rec] : records) {
    // The check reads the record's Index field, not the map key.
    if (IsInt32(rec->Index)) {
      kept.emplace(index, rec);
    } else {
      log_.Warnf(kInterfacePrefix, "{} omitted -- invalid int32 SNMP ID:{}", rec->LogId(),
                 kit::gotext::Quote(rec->Index));
    }
  }
  return kept;
}

void InterfaceMetadata::CopyInterfaceMetadata(const ifDataMap& records, const ifDataMap& ifDescrToInterface,
                                              std::string_view lowerManufacturer) const {
  const bool qfx = (Contains(lowerManufacturer, "juniper") || Contains(lowerManufacturer, "junos")) &&
                   (Contains(lowerManufacturer, "qfx") || Contains(lowerManufacturer, "ptx"));
  // The company id applies only when the manufacturer text matches both substring groups above.
  const bool copyFromLogical =
      is_copy_interface_metadata_from_logical_ || (qfx && company_id_ == 64889);
  for (const auto& [index, rec] : records) {
    // Parent inheritance runs for every record, whether or not copying from logical units is on.
    if (rec->Alias.empty()) {
      if (auto parent_desc = ParentInterfaceDescriptionFromDescription(rec->Description)) {
        auto parent = ifDescrToInterface.find(*parent_desc);
        if (parent != ifDescrToInterface.end() && !parent->second->Alias.empty()) {
          rec->Alias = fmt::format("{} (inherited from physical)", parent->second->Alias);
        }
      }
    }
    if (!copyFromLogical) continue;
    // The donor is unit ".0" under this record's description: "xe-0/0/1" looks up "xe-0/0/1.0".
    auto donor_it = ifDescrToInterface.find(rec->Description + ".0");
    if (donor_it == ifDescrToInterface.end()) continue;
    const auto& donor = donor_it->second;
    // Only a physical interface with exactly one logical unit takes from it.
    const std::string unit_prefix = rec->Description + ".";
    bool other_unit = false;
    // The map is ordered, so every description starting with "<description>." lies together from
    // lower_bound on; any such entry other than the donor, such as "xe-0/0/1.100", blocks the
    // copy.
    for (auto it = ifDescrToInterface.lower_bound(unit_prefix);
         it != ifDescrToInterface.end() && it->first.compare(0, unit_prefix.size(), unit_prefix) == 0; ++it) {
      other_unit = other_unit || it->second != donor;
    }
    if (other_unit) continue;
    // An alias already set, including one just inherited from a parent above, is kept.
    if (rec->Alias.empty() && !donor->Alias.empty()) {
      rec->Alias = fmt::format("{} (inherited from logical)", donor->Alias);
      log_.Infof(kInterfacePrefix, "QFX copy: setting interface {} alias from {}; manufacturer {}", rec->LogId(),
                 donor->LogId(), lowerManufacturer);
    }
    // Address, Netmask and AliasAddr move together, only when the record has no address.
    if (rec->Address.empty() && !donor->Address.empty()) {
      rec->Address = donor->Address;
      rec->Netmask = donor->Netmask;
      rec->AliasAddr = donor->AliasAddr;
      log_.Infof(kInterfacePrefix, "QFX copy: setting interface {} address from {}; manufacturer {}",
                 rec->LogId(), donor->LogId(), lowerManufacturer);
    }
  }
}

}  // namespace zendor::legacymetadata::metadata
