#pragma once

#include <utility>

#include <fmt/format.h>

#include "config/yaml_node.h"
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

}  // namespace zendor::config
