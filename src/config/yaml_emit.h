#pragma once

#include <string>

#include "config/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// Writes the node as one YAML document in block style. Texts that a YAML 1.1
// or 1.2 reader would take for another type are quoted; tags other than the
// standard ones are written out.
kit::errors::Result<std::string> EmitYaml(const YamlNode& root);

}  // namespace zendor::config
