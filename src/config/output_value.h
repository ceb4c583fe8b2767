#pragma once

#include "config/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// Whether a report field is written into its records.
struct OutputValue {
  static constexpr int kWritten = 0;
  static constexpr int kNotWritten = 1;

  int value = kWritten;

  bool Bool() const { return value != kNotWritten; }
  bool operator==(const OutputValue&) const = default;
};

// A scalar in the strict boolean grammar: true means written. Another node
// kind fails with "invalid output: <kind>" and the node's position; a text
// outside the grammar with the boolean syntax error, unpositioned.
kit::errors::Result<OutputValue> DecodeOutputValue(const YamlNode& node);

// false when not written, null otherwise.
YamlNodePtr EncodeOutputValue(OutputValue output);

}  // namespace zendor::config
