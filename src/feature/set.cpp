/*
 * Joins the names of the features marked present with commas, in the map's key order.
 */
#include "feature/set.h"

namespace zendor::feature {

std::string Set::String() const {
  std::string text;
  for (const auto& [feature, present] : features_) {
    if (!present) continue;
    if (!text.empty()) text += ",";
    text += feature.String();
  }
  return text;
}

}  // namespace zendor::feature
