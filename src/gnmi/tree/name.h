#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zendor::gnmi::tree {

// One element of a path: a name and, for an entry of a keyed list, its keys.
struct Name {
  std::string Name;
  std::map<std::string, std::string> Key;

  // "name", or "name[k1=v1,k2=v2]" with the keys in sorted order.
  std::string String() const;

  friend bool operator==(const struct Name&, const struct Name&) = default;
};

// A non-empty path part: "name", or "name[key=value]" with exactly one key
// (everything between the first "=" and the final "]" is the value).
// nullopt for a part ending in "]" with no "[" or no "=" after it.
std::optional<Name> ParseName(std::string_view text);

}  // namespace zendor::gnmi::tree
