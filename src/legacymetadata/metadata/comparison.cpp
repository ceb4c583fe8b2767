/*
 * Decides which polled interface records differ from the backend's copies and builds the upload
 * from them. GetIsEquals compares one field at three tolerances: exact, without blanks and with
 * HTML references decoded, and letters and digits only. DescriptionAndAliasMatch picks one
 * tolerance by the Comparer's mode, and InterfacesAreEqual gathers the differences of a pair of
 * records. FilterDeviceData applies that to every interface of a poll. Each step logs through the
 * Comparer's logger, tagged with its company and device ids.
 */
#include "legacymetadata/metadata/comparison.h"

#include <array>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "legacymetadata/metadata/go_syntax.h"
#include "legacymetadata/metadata/html_unescape.h"

namespace zendor::legacymetadata::metadata {

namespace {

constexpr std::string_view kComparisonPrefix = "[SNMP interface metadata]";
constexpr std::string_view kEqualityPrefix = "[SNMP interface metadata] [interface equality]";

constexpr std::array<std::string_view, 4> kLldpRemoteKeys = {
    "lldpRemSysName", "lldpRemPortId", "lldpRemPortDesc", "lldpRemPortIdSubtype"};

bool IsAz09(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A missing key reads as empty, so an absent key and an empty value compare equal.
std::string ValueOr(const std::map<std::string, std::string>& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

std::string ToString(InterfaceMetadataComparison mode) {
  switch (mode) {
    case InterfaceMetadataComparison::MatcherAZ09Only:
      return "az09_only";
    case InterfaceMetadataComparison::MatcherNoSpaces:
      return "no_spaces";
    case InterfaceMetadataComparison::MatcherFull:
      return "full";
  }
  // Reached only for a value outside the enumerators, e.g. 7 gives "7".
  return std::to_string(static_cast<int>(mode));
}

InterfaceMetadataComparison ParseComparison(const zendorlog::Logger& log, std::string_view text) {
  // Matching is case-sensitive: FULL is unknown and falls back with a warning.
  if (text.empty() || text == "az09_only") return InterfaceMetadataComparison::MatcherAZ09Only;
  if (text == "no_spaces") return InterfaceMetadataComparison::MatcherNoSpaces;
  if (text == "full") return InterfaceMetadataComparison::MatcherFull;
  log.Warnf("[Legacy Metadata]", "Unrecognized comparison type {}, defaulting to {}", text,
            "az09_only");
  return InterfaceMetadataComparison::MatcherAZ09Only;
}

std::string StripSpacesHtmlUnescape(std::string_view text) {
  std::string without;
  for (char c : text) {
    // Only U+0020 is removed, and before decoding, so characters produced by decoding are kept.
    if (c != ' ') without += c;
  }
  return HtmlUnescape(without);
}

std::string StripNonAz09(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Only ASCII letters and digits survive. Case is kept, so Uplink and uplink still differ.
    if (IsAz09(c)) out += c;
  }
  return out;
}

IsEquals GetIsEquals(const Noi& triple) {
  const bool full = triple.Matches();
  const Noi no_spaces = triple.Transform(StripSpacesHtmlUnescape);
  // The az09 form starts from the unescaped one: AT&amp;T becomes AT&T, then ATT, rather than
  // ATampT.
  const Noi az09 = no_spaces.Transform(StripNonAz09);
  return {.Az09Only = az09.Matches(), .NoSpaces = no_spaces.Matches(), .Full = full};
}

bool LldpInfoNowMissing(const api::InterfaceData& new_record,
                        const api::InterfaceData& old_record) {
  for (std::string_view key : kLldpRemoteKeys) {
    const std::string k(key);
    if (old_record.ExtraInfo.contains(k) && !new_record.ExtraInfo.contains(k)) return true;
  }
  return false;
}

std::string LldpToStr(const api::InterfaceData& record) {
  std::vector<std::string> parts;
  for (std::string_view key : kLldpRemoteKeys) {
    parts.push_back(fmt::format("{}=\"{}\"", key, ValueOr(record.ExtraInfo, key)));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

bool Comparer::DescriptionAndAliasMatch(const api::InterfaceData& old_record,
                                        const api::InterfaceData& new_record) const {
  struct Field {
    std::string_view name;
    Noi noi;
  };
  const std::array<Field, 2> fields = {{
      {"Description", {new_record.Description, old_record.Description, old_record.InitialDesc}},
      {"Alias", {new_record.Alias, old_record.Alias, old_record.InitialAlias}},
  }};
  for (const auto& field : fields) {
    const IsEquals equals = GetIsEquals(field.noi);
    // A disagreement between the three tolerances is logged whatever the mode, but only for the
    // fields reached. A failing Description returns before Alias is checked.
    if (!(equals.Az09Only == equals.NoSpaces && equals.NoSpaces == equals.Full)) {
      log_.Warnf(kEqualityPrefix,
                 "discrepancy in {{field:{} noi:{{new:{} old:{} initial:{}}}}}, isEqualAz09Only:{} "
                 "isEqualNoSpaces:{} isEqualFull:{} interfaceMetadataComparison:{}",
                 field.name, field.noi.New, field.noi.Old, field.noi.Initial, equals.Az09Only,
                 equals.NoSpaces, equals.Full, ToString(mode_));
    }
    // Az09Only is the default, and it also covers a mode value outside the enumerators.
    bool match = equals.Az09Only;
    if (mode_ == InterfaceMetadataComparison::MatcherNoSpaces) match = equals.NoSpaces;
    if (mode_ == InterfaceMetadataComparison::MatcherFull) match = equals.Full;
    if (!match) return false;
  }
  return true;
}

bool Comparer::InterfacesAreEqual(const api::InterfaceData& new_record,
                                  const api::InterfaceData& old_record) const {
  using namespace gosyntax;
  std::vector<std::string> changes;
  // Alias addresses are compared position by position only when the counts match. Otherwise one
  // change lists all the new addresses.
  if (new_record.AliasAddr.size() == old_record.AliasAddr.size()) {
    for (std::size_t i = 0; i < new_record.AliasAddr.size(); ++i) {
      const api::IPAddr& o = old_record.AliasAddr[i];
      const api::IPAddr& n = new_record.AliasAddr[i];
      if (o.Address != n.Address || o.Netmask != n.Netmask) {
        changes.push_back(
            fmt::format("aliasaddr content index {} old {} new {}", i, Address(o), Address(n)));
      }
    }
  } else {
    changes.push_back(fmt::format("aliasaddr len (old {} new {}) all-new {}",
                                  old_record.AliasAddr.size(), new_record.AliasAddr.size(),
                                  Addresses(new_record.AliasAddr)));
  }
  // Only new_record's keys are walked, so a key that vanished is noticed only for the LLDP keys,
  // by the last branch below.
  for (const auto& [key, value] : new_record.ExtraInfo) {
    const std::string old_value = ValueOr(old_record.ExtraInfo, key);
    if (old_value != value) {
      changes.push_back(
          fmt::format("extrainfo key {} old {} new {}", key, Text(old_value), Text(value)));
    }
  }
  // Unlike the checks above, this chain records only the first differing field, e.g. a changed
  // address hides a changed type. The result is the same, since any change makes the records
  // unequal.
  if (old_record.Address != new_record.Address) {
    changes.push_back(
        fmt::format("address old {} new {}", Text(old_record.Address), Text(new_record.Address)));
  } else if (old_record.Netmask != new_record.Netmask) {
    changes.push_back(fmt::format("netmask: old {}, new {}", Text(old_record.Netmask),
                                  Text(new_record.Netmask)));
  } else if (old_record.VrfExtRD != new_record.VrfExtRD) {
    changes.push_back(fmt::format("vrfextrd: old {}, new {}", Unsigned(old_record.VrfExtRD),
                                  Unsigned(new_record.VrfExtRD)));
  } else if (old_record.Type != new_record.Type) {
    changes.push_back(
        fmt::format("type: old {}, new {}", Unsigned(old_record.Type), Unsigned(new_record.Type)));
  } else if (new_record.Speed != old_record.Speed && new_record.Speed != old_record.InitialSpeed) {
    changes.push_back(fmt::format("speed: old {}, new {}, oldinitial {}",
                                  Unsigned(old_record.Speed), Unsigned(new_record.Speed),
                                  Unsigned(old_record.InitialSpeed)));
  } else if (!DescriptionAndAliasMatch(old_record, new_record)) {
    changes.push_back(fmt::format("description-and-alias: old '{}'/'{}', new '{}'/'{}'",
                                  Text(old_record.Alias), Text(old_record.Description),
                                  Text(new_record.Alias), Text(new_record.Description)));
  } else if (LldpInfoNowMissing(new_record, old_record)) {
    changes.push_back(
        fmt::format("LLDP: old ({}), new ({})", LldpToStr(old_record), LldpToStr(new_record)));
  }

  const std::string label = fmt::format("interface cid {} device {} index {} ({})", company_id_,
                                        device_id_, new_record.Index, new_record.Alias);
  // The records are equal exactly when nothing was gathered; all these messages go at debug level.
  if (changes.empty()) {
    log_.Debugf(kComparisonPrefix, "{}: no change", label);
    return true;
  }
  log_.Debugf(kComparisonPrefix, "changes found: {}: old {} new {}", label, Interface(old_record),
              Interface(new_record));
  for (const auto& change : changes) log_.Debugf(kComparisonPrefix, "{}: change found: {}", label, change);
  return false;
}

api::DeviceData Comparer::FilterDeviceData(const api::DeviceData& polled,
                                           const api::DeviceData& old) const {
  // Only Manufacturer is carried from polled, so other device-level fields such as
  // DeviceMetricsMetadata stay as NewDeviceData leaves them.
  api::DeviceData result = api::NewDeviceData();
  result.Manufacturer = polled.Manufacturer;
  for (const auto& [key, record] : polled.InterfaceData) {
    auto existing = old.InterfaceData.find(key);
    if (existing == old.InterfaceData.end()) {
      result.InterfaceData.emplace(key, record);
      continue;
    }
    if (InterfacesAreEqual(record, existing->second)) continue;
    api::InterfaceData changed = record;
    // All four LLDP keys are overwritten, including ones the polled record still holds, whichever
    // field made the records differ.
    if (LldpInfoNowMissing(record, existing->second)) {
      // Empty values make the backend drop the vanished neighbour.
      for (std::string_view lldp_key : kLldpRemoteKeys) changed.ExtraInfo[std::string(lldp_key)] = "";
    }
    result.InterfaceData.emplace(key, std::move(changed));
  }
  // An interface only the backend holds is reported under InterfaceDataDeleted with the backend's
  // record.
  for (const auto& [key, record] : old.InterfaceData) {
    if (!polled.InterfaceData.contains(key)) result.InterfaceDataDeleted.emplace(key, record);
  }
  return result;
}

}  // namespace zendor::legacymetadata::metadata
