#pragma once

#include <string_view>

#include "config/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// Parses the first document of a YAML stream; later documents are not read.
// A stream without a document gives a null pointer. Aliases become shared
// references to their anchored node. Syntax errors, unknown anchors, nodes
// that contain themselves, nesting deeper than a few hundred levels and
// excessive aliasing are refused with " at line:column".
kit::errors::Result<YamlNodePtr> ParseYaml(std::string_view content);

}  // namespace zendor::config
