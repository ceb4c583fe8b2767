#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"
#include "logger/yaml_error.h"

namespace zendor::config {

// An error whose text ends with " at line:column".
template <class... Args>
kit::errors::Error PositionErrorf(int line, int column, fmt::format_string<Args...> format,
                                  Args&&... args) {
  return logger::YamlErrorf<Args...>(format, logger::Position{line, column},
                                     std::forward<Args>(args)...);
}

// An error positioned at the node (its tag or anchor when it has one).
template <class... Args>
kit::errors::Error NodeErrorf(const YamlNode& node, fmt::format_string<Args...> format,
                              Args&&... args) {
  return PositionErrorf<Args...>(node.line, node.column, format, std::forward<Args>(args)...);
}

// Whether the error's text ends with the " at line:column" that the helpers
// above append.
bool HasPosition(const kit::errors::Error& err);

// The error with the node's position appended when it has none yet, so that
// parsers that know nothing of YAML (durations, booleans, environment values)
// still point at the value they refused.
kit::errors::Error AtNode(const YamlNode& node, const kit::errors::Error& err);

}  // namespace zendor::config
