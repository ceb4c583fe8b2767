/*
 * Converts a path element between its Name form and the text "name" or "name[k=v,...]"; String
 * writes every key, while ParseName reads back at most one.
 */
#include "gnmi/tree/name.h"

namespace zendor::gnmi::tree {

std::string Name::String() const {
  if (Key.empty()) return Name;
  std::string text = Name + "[";
  bool first = true;
  for (const auto& [key, value] : Key) {
    if (!first) text += ",";
    first = false;
    text += key + "=" + value;
  }
  return text + "]";
}

std::optional<Name> ParseName(std::string_view text) {
  if (!text.ends_with(']')) return tree::Name{std::string(text), {}};
  std::size_t open = text.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t equals = text.find('=', open);
  if (equals == std::string_view::npos) return std::nullopt;
  tree::Name name{std::string(text.substr(0, open)), {}};
  // For example, "interface[name=eth0]" has open 9 and equals 14, giving key "name" and the value
  // of length 20-1-14-1=4, "eth0".
  name.Key.emplace(std::string(text.substr(open + 1, equals - open - 1)),
                   std::string(text.substr(equals + 1, text.size() - 1 - equals - 1)));
  return name;
}

}  // namespace zendor::gnmi::tree
