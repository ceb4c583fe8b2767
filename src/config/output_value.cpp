/*
 * Decodes a report field's output flag from a strict boolean scalar and encodes it back: false
 * when the field is not written, null when it is.
 */
#include "config/output_value.h"

#include "config/strict_bool.h"
#include "config/yaml/yaml_error.h"

namespace zendor::config {

kit::errors::Result<OutputValue> DecodeOutputValue(const YamlNode& node) {
  if (!node.IsScalar()) {
    // The node kind is printed as its integer value.
    return tl::unexpected(NodeErrorf(node, "invalid output: {}", static_cast<int>(node.kind)));
  }
  auto written = ParseStrictBool(node.value);
  if (!written) return tl::unexpected(written.error());
  return OutputValue{*written ? OutputValue::kWritten : OutputValue::kNotWritten};
}

YamlNodePtr EncodeOutputValue(OutputValue output) {
  return output.Bool() ? MakeNull() : MakeBool(false);
}

}  // namespace zendor::config
