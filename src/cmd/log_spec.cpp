/*
 * Parses a comma-separated log specification one item at a time, sorting each item by its count of
 * '=' into either the global level or a module level, and stopping at the first error.
 */
#include "cmd/log_spec.h"

#include <algorithm>

namespace zendor::cmd {

kit::errors::Error Log::UnmarshalText(std::string_view text) {
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    // With no comma left, substr(0, npos) takes the whole rest as the last item.
    const std::string_view item = rest.substr(0, comma);
    switch (std::count(item.begin(), item.end(), '=')) {
      case 0: {
        auto level = logger::ParseLevel(item);
        if (!level) return level.error();
        Level = *level;
        break;
      }
      case 1: {
        const auto equals = item.find('=');
        auto module = logger::ParseModule(item.substr(0, equals));
        if (!module) return module.error();
        auto level = logger::ParseLevel(item.substr(equals + 1));
        if (!level) return level.error();
        Module[*module] = *level;
        break;
      }
      default:
        return kit::errors::Errorf("invalid log spec: {}", text);
    }
    // After a trailing comma the next item is empty, so "info," fails on parsing "" as a level.
    if (comma == std::string_view::npos) return {};
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace zendor::cmd
