/*
 * Parses a feature name by exact comparison with the four known features, copying the match into
 * this object.
 */
#include "feature/feature.h"

namespace zendor::feature {

kit::errors::Error Feature::UnmarshalText(std::string_view text) {
  for (const Feature& known : {GNMI, Ping, SNMP, LegacyMetadata}) {
    if (known.name_ == text) {
      *this = known;
      return {};
    }
  }
  return kit::errors::Errorf("unsupported feature: {}", text);
}

}  // namespace zendor::feature
