#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/field_value.h"
#include "config/output_value.h"
#include "config/source_map.h"
#include "config/tweak.h"
#include "config/yaml/place.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// One field of a report.
struct Field {
  // The key of the field's entry in its list.
  std::string Label;
  std::shared_ptr<const config::Value> Value;
  config::Tweak Tweak;
  // A metric of the record rather than a tag.
  bool Metric = false;
  OutputValue Output;
  // Where the field's body starts in its document.
  config::Place Place;

  // The value's problems, each as "<problem> in field <label>", followed by
  // " at <line>:<column>" when the field was read from a document.
  std::vector<kit::errors::Error> Validate(const SourceMap& sources) const;
  std::shared_ptr<const config::Source> Source(const SourceMap& sources) const {
    return Value->Source(sources);
  }
};

// A mapping tagged !snmp (table, group or scalar, the first that fits),
// !config or !status, with optional `tweak`, `metric` and `output`.
// Positioned errors: "invalid field node <kind>", "invalid field tag <tag>",
// "invalid SNMP field".
kit::errors::Result<Field> DecodeField(const YamlNode& node);

}  // namespace zendor::config
