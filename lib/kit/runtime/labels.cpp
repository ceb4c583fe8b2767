#include "lib/kit/runtime/labels.h"

#include <algorithm>

namespace zendor::kit::runtime {

Labels MergeLabels(const Labels& base, Labels overrides) {
  if (base.empty()) return overrides;
  Labels merged;
  merged.reserve(base.size() + overrides.size());
  merged = base;
  for (Label& label : overrides) {
    auto same_key = [&](const Label& l) { return l.Key == label.Key; };
    if (auto it = std::find_if(merged.begin(), merged.end(), same_key); it != merged.end()) {
      it->Value = std::move(label.Value);
    } else {
      merged.push_back(std::move(label));
    }
  }
  return merged;
}

std::string LabelsText(const Labels& labels) {
  std::string text;
  for (const Label& label : labels) {
    if (!text.empty()) text += ' ';
    text += label.Key + "=" + label.Value;
  }
  return text;
}

}  // namespace zendor::kit::runtime
