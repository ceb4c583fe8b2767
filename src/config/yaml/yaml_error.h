#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

#include "config/yaml/place.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// Errorf with " at line:column" of place appended; the arguments' errors
// stay its causes.
template <class... Args>
kit::errors::Error PlaceErrorf(Place place, fmt::format_string<Args...> format, Args&&... args) {
  const fmt::string_view text = format;
  std::string placed(text.data(), text.size());
  placed += " at {}";
  return kit::errors::Errorf(fmt::runtime(placed), std::forward<Args>(args)..., LineColumn(place));
}

// An error positioned at the node (its tag or anchor when it has one).
template <class... Args>
kit::errors::Error NodeErrorf(const YamlNode& node, fmt::format_string<Args...> format,
                              Args&&... args) {
  return PlaceErrorf<Args...>(PlaceOf(node), format, std::forward<Args>(args)...);
}

// Whether the error's text ends with the " at line:column" that the helpers
// above append.
bool HasPosition(const kit::errors::Error& err);

// The error with the node's position appended when it has none yet, so that
// parsers that know nothing of YAML (durations, booleans, environment values)
// still point at the value they refused.
kit::errors::Error AtNode(const YamlNode& node, const kit::errors::Error& err);

}  // namespace zendor::config
