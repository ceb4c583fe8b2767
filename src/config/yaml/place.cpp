/*
 * Turns a node's start into a Place and formats places as "line:column", optionally behind the
 * name of their origin.
 */
#include "config/yaml/place.h"

#include <fmt/format.h>

namespace zendor::config {

Place PlaceOf(const YamlNode& node) { return {node.line, node.column}; }

std::string LineColumn(Place place) { return fmt::format("{}:{}", place.Line, place.Column); }

std::string WrittenAt(std::string_view origin, Place place) {
  return fmt::format("{}:{}", origin, LineColumn(place));
}

}  // namespace zendor::config
