#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/kit/errors/error.h"

namespace zendor::logger {

// Where a YAML node starts, line and column counted from 1.
struct Position {
  int line = 0;
  int column = 0;
};

// Errorf with " at <line>:<column>" of the node appended, so decoding errors
// point at the offending node.
template <class... Args>
kit::errors::Error YamlErrorf(fmt::format_string<Args...> format, Position node,
                              Args&&... args) {
  const fmt::string_view text = format;
  std::string positioned(text.data(), text.size());
  positioned += " at {}:{}";
  return kit::errors::Errorf(fmt::runtime(positioned), std::forward<Args>(args)...,
                             node.line, node.column);
}

}  // namespace zendor::logger
