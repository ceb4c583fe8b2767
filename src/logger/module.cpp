/*
 * Maps modules to and from names by position in kNames, so the enum's order must match the
 * array's; other text gives an error.
 */
#include "logger/module.h"

#include <array>

namespace zendor::logger {
namespace {

constexpr std::array<std::string_view, 3> kNames{"snmp", "gnmi", "influx"};

}  // namespace

kit::errors::Result<Module> ParseModule(std::string_view text) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (text == kNames[i]) return static_cast<Module>(i);
  }
  return tl::unexpected(kit::errors::Errorf("invalid module: {}", text));
}

std::string_view ModuleName(Module module) {
  // at() throws std::out_of_range for a value beyond the three names.
  return kNames.at(static_cast<size_t>(module));
}

}  // namespace zendor::logger
