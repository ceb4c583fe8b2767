// Version constraints come from device profiles and versions from devices: parsing and
// checking must never crash, and precedence must be a consistent order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/semver/semver.h"

namespace config = zendor::config;

// The input is a constraint, then optionally a newline and a version to check against it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view constraint_text = text.substr(0, text.find('\n'));
  std::string_view version_text =
      constraint_text.size() < text.size() ? text.substr(constraint_text.size() + 1) : text;
  auto constraint = config::ParseVersionConstraint(constraint_text);
  auto version = config::ParseSemVersion(version_text);
  if (!version) return 0;
  if (config::Compare(*version, *version) != 0) __builtin_trap();
  if (constraint) (void)constraint->Check(*version);
  return 0;
}
