#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "legacymetadata/api/device_data.h"
#include "legacymetadata/zendorlog/logger.h"

// What of a polled device differs from the backend's list and is uploaded.
namespace zendor::legacymetadata::metadata {

// How tolerant the comparison of descriptions and aliases is.
enum class InterfaceMetadataComparison : int {
  MatcherAZ09Only = 0,  // letters and digits only
  MatcherNoSpaces = 1,  // without blanks, HTML references decoded
  MatcherFull = 2,      // exact
};

// "az09_only", "no_spaces", "full"; another value in decimal.
std::string ToString(InterfaceMetadataComparison mode);

// The setting interface_metadata_comparison; empty means az09_only, an
// unknown text warns and gives az09_only.
InterfaceMetadataComparison ParseComparison(const zendorlog::Logger& log, std::string_view text);

// One field of one interface: polled, the backend's current and initial value.
struct Noi {
  std::string New;
  std::string Old;
  std::string Initial;

  bool Matches() const { return New == Old || New == Initial; }
  Noi Transform(const std::function<std::string(std::string_view)>& f) const {
    return {f(New), f(Old), f(Initial)};
  }
};

struct IsEquals {
  bool Az09Only;
  bool NoSpaces;
  bool Full;
};

IsEquals GetIsEquals(const Noi& triple);

// Without U+0020, then with HTML character references decoded.
std::string StripSpacesHtmlUnescape(std::string_view text);
// Letters a-z, A-Z and digits only.
std::string StripNonAz09(std::string_view text);

// Whether a remote LLDP key the old record holds is absent from the new one.
bool LldpInfoNowMissing(const api::InterfaceData& new_record, const api::InterfaceData& old_record);
// key="value" of each remote LLDP key, joined with ", ".
std::string LldpToStr(const api::InterfaceData& record);

// The comparison of one device's poll with the backend's list.
class Comparer {
 public:
  Comparer(zendorlog::Logger log, std::int64_t company_id, std::int64_t device_id,
           InterfaceMetadataComparison mode)
      : log_(std::move(log)), company_id_(company_id), device_id_(device_id), mode_(mode) {}

  // What to upload: new and changed interfaces of polled, and old's records
  // of interfaces polled no longer has. A changed interface whose LLDP
  // neighbour vanished carries the four LLDP keys empty, to clear them.
  api::DeviceData FilterDeviceData(const api::DeviceData& polled, const api::DeviceData& old) const;
  // Whether two records of one ifIndex count as unchanged; logs the
  // differences at debug level.
  bool InterfacesAreEqual(const api::InterfaceData& new_record,
                          const api::InterfaceData& old_record) const;
  bool DescriptionAndAliasMatch(const api::InterfaceData& old_record,
                                const api::InterfaceData& new_record) const;

  InterfaceMetadataComparison Mode() const { return mode_; }

 private:
  zendorlog::Logger log_;
  std::int64_t company_id_;
  std::int64_t device_id_;
  InterfaceMetadataComparison mode_;
};

}  // namespace zendor::legacymetadata::metadata
