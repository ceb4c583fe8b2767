#include "lib/kit/runtime/labels.h"

#include <algorithm>

namespace zendor::kit::runtime {

Labels MergeLabels(const Labels& base, const Labels& overrides) {
  Labels merged = base;
  for (const Label& label : overrides) {
    auto same_key = [&](const Label& l) { return l.Key == label.Key; };
    if (auto it = std::find_if(merged.begin(), merged.end(), same_key); it != merged.end()) {
      it->Value = label.Value;
    } else {
      merged.push_back(label);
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
