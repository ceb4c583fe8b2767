#pragma once

#include <string>
#include <vector>

namespace zendor::kit::runtime {

// One label of a task: `role`, `origin`, or a key of what the task serves
// (`device`, `report`, `cluster`, `oid`, `instance`, ...).
struct Label {
  std::string Key;
  std::string Value;

  friend bool operator==(const Label&, const Label&) = default;
};

// Labels in the order they were given.
using Labels = std::vector<Label>;

// `base` with `overrides` applied: a key given again replaces the value in
// place, a new key is appended.
Labels MergeLabels(const Labels& base, Labels overrides);

// The labels as "key=value" pairs separated by blanks, for log and panic lines.
std::string LabelsText(const Labels& labels);

}  // namespace zendor::kit::runtime
