#pragma once

#include <map>
#include <string>

#include "feature/feature.h"

namespace zendor::feature {

// The features of one device. A set only grows.
class Set {
 public:
  void Add(const Feature& feature) { features_[feature] = true; }

  // True when every given feature is in the set; true for none.
  template <class... Features>
  bool HasAll(const Features&... features) const {
    return (Has(features) && ...);
  }

  // True when any given feature is in the set; false for none.
  template <class... Features>
  bool HasAny(const Features&... features) const {
    return (Has(features) || ...);
  }

  // The features' texts joined by ",".
  std::string String() const;

 private:
  bool Has(const Feature& feature) const {
    auto found = features_.find(feature);
    return found != features_.end() && found->second;
  }

  std::map<Feature, bool> features_;
};

}  // namespace zendor::feature
