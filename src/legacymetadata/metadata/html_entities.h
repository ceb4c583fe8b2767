#pragma once

#include <span>
#include <string_view>

namespace zendor::legacymetadata::metadata {

// One named character reference of HTML5: the name after '&', ending in ';'
// unless HTML5 also takes it without one, and the one or two characters it
// stands for (second is 0 when there is one).
struct NamedReference {
  std::string_view name;
  char32_t first;
  char32_t second;
};

// Every named reference of HTML5, sorted by name; generated at build time.
std::span<const NamedReference> NamedReferences();

}  // namespace zendor::legacymetadata::metadata
