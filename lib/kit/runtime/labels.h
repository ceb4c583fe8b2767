#pragma once

#include <memory>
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

// Labels packed into one block shared by its copies: what a context carries,
// so that a task's labels cost one small allocation, not one per label.
class PackedLabels {
 public:
  PackedLabels() = default;
  explicit PackedLabels(const Labels& labels);

  Labels Unpack() const;

 private:
  // The label count, then each key and value: its length, then its bytes;
  // numbers as base-128 varints.
  std::shared_ptr<const char[]> block_;
};

// The labels as "key=value" pairs separated by blanks, for log and panic lines.
std::string LabelsText(const Labels& labels);

}  // namespace zendor::kit::runtime
