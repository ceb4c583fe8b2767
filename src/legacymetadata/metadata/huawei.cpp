/*
 * Re-keys a device's interface records from a walked index-map table, and decides from the
 * manufacturer text when that is wanted. UpdateHuaweiMetadataTo16Bit walks the table and passes
 * the rows to RekeyHuaweiTo16Bit, which rebuilds both the live and the deleted interface maps of
 * the DeviceData. A failed walk returns its error and leaves the device data untouched.
 */
#include <charconv>
#include <regex>

#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/metadata/oids.h"
#include "legacymetadata/util/octets.h"
#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::metadata {

namespace {

bool IsDecimal(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool IsInteger(const snmplib::VariableValue& value) {
  return std::holds_alternative<std::int64_t>(value) || std::holds_alternative<std::uint32_t>(value) ||
         std::holds_alternative<std::uint64_t>(value);
}

}  // namespace

bool IsHuawei16BitFixRequired(std::string_view manufacturer) {
  if (manufacturer.find("Huawei") == std::string_view::npos) return false;
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(manufacturer.begin(), manufacturer.end(), match, HuaweiVersionRE())) return false;
  // Only the first character of the first capture is compared with '5'.
  return match[1].str()[0] < '5';
}

kit::runtime::Task<kit::errors::Error> UpdateHuaweiMetadataTo16Bit(snmp::SNMPGetter& server, api::DeviceData& d,
                                                                   zendorlog::Logger log) {
  auto walk = server.WalkAll(HUAWEI_INDEX_MAP_OID);
  auto results = co_await std::move(walk);
  if (!results) co_return results.error();
  RekeyHuaweiTo16Bit(*results, d, log);
  co_return kit::errors::Error();
}

void RekeyHuaweiTo16Bit(const std::vector<snmplib::Variable>& results, api::DeviceData& d,
                        const zendorlog::Logger& log) {
  std::map<std::string, std::string> to16;
  for (const auto& v : results) {
    log.Debugf("[API] ", "SNMP {}:{}", v.Name, util::ValueText(v.Value));
    std::string index16 = util::IndexBelow(v.Name, HUAWEI_INDEX_MAP_OID);
    // Rows with a non-decimal index or a non-integer value are skipped rather than failing the
    // re-key.
    if (!IsDecimal(index16) || !IsInteger(v.Value)) {
      log.Debugf("[API] ", "skipping {}: not an index and an ifIndex", util::VariableText(v));
      continue;
    }
    // A row ".7" holding 4097 sends the record keyed "4097" to key "7"; a repeated value keeps the
    // last row.
    to16[std::to_string(util::ReadUnsigned(v))] = std::move(index16);
  }

  api::InterfaceMap rekeyed;
  std::vector<std::pair<std::string, api::InterfaceData>> unmapped;
  for (auto& [key, rec] : d.InterfaceData) {
    auto mapped = to16.find(key);
    if (mapped == to16.end()) {
      unmapped.emplace_back(key, std::move(rec));
      continue;
    }
    rec.Index = mapped->second;
    // Records with no mapping keep their key; two records mapped to one key leave only the later
    // one.
    rekeyed[mapped->second] = std::move(rec);
  }
  // A re-keyed record wins over an unmapped one under the same key.
  for (auto& [key, rec] : unmapped) rekeyed.try_emplace(key, std::move(rec));
  d.InterfaceData = std::move(rekeyed);

  api::InterfaceMap deleted;
  for (auto& [key, rec] : d.InterfaceDataDeleted) {
    auto mapped = to16.find(key);
    if (mapped != to16.end()) rec.Index = mapped->second;
    // Deleted records are keyed by Index, mapped or not, instead of by their old key.
    std::string index = rec.Index;
    deleted[index] = std::move(rec);
  }
  d.InterfaceDataDeleted = std::move(deleted);
}

}  // namespace zendor::legacymetadata::metadata
