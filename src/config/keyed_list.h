#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "config/yaml/yaml_error.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// The item's name lives in its `Name` field or, failing that, in `Label`.
template <class T>
concept NamedItem = requires(T item) { item.Name; } || requires(T item) { item.Label; };

// The item's name field; const when the item is.
template <class T>
  requires NamedItem<std::remove_const_t<T>>
decltype(auto) ItemName(T& item) {
  if constexpr (requires { item.Name; }) {
    return (item.Name);
  } else {
    return (item.Label);
  }
}

// Named items written as a mapping from name to body, in document order.
// Items are shared: a cloned or combined list holds the same items.
template <NamedItem T>
struct List {
  std::vector<std::shared_ptr<const T>> Items;

  List Clone() const { return *this; }
  // Puts the other list's items in front of this list's.
  void Insert(const List& other) {
    std::vector<std::shared_ptr<const T>> items = other.Items;
    items.insert(items.end(), Items.begin(), Items.end());
    Items = std::move(items);
  }
  // Puts the other list's items behind this list's.
  void Append(const List& other) {
    std::vector<std::shared_ptr<const T>> items = Items;
    items.insert(items.end(), other.Items.begin(), other.Items.end());
    Items = std::move(items);
  }
};

// Reads a mapping into the list with decode (node -> Result<T>), setting each
// item's name from its key, the mapping's own key. Positioned errors:
// "expected a map under `<key>`, found a list" (or "a scalar") at the node, "duplicate name '<name>'" and "item content missing" at the
// entry's value; an item's own error comes back as "invalid list item:
// '<name>': <error>", positioned at the entry's value when it has no position.
template <NamedItem T, class Decode>
kit::errors::Error DecodeList(const YamlNode& node, std::string_view key, List<T>& list,
                              Decode decode) {
  if (!node.IsMapping()) {
    return NodeErrorf(node, "expected a map under `{}`, found {}", key,
                      node.kind == YamlKind::Sequence ? "a list" : "a scalar");
  }
  std::unordered_set<std::string> names;
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    const std::string& name = node.content[i]->value;
    const YamlNode& value = *node.content[i + 1];
    if (!names.insert(name).second) return NodeErrorf(value, "duplicate name '{}'", name);
    if (value.IsNull()) return NodeErrorf(value, "item content missing");
    kit::errors::Result<T> item = decode(value);
    if (!item) {
      return kit::errors::Errorf("invalid list item: '{}': {}", name, AtNode(value, item.error()));
    }
    ItemName(*item) = name;
    list.Items.push_back(std::make_shared<const T>(std::move(*item)));
  }
  return {};
}

// Writes the list as a mapping from each item's name to encode(item), the
// names in sorted order; items of equal name collapse to the last one.
template <NamedItem T, class Encode>
YamlNodePtr EncodeList(const List<T>& list, Encode encode) {
  std::map<std::string, std::shared_ptr<const T>> by_name;
  for (const auto& item : list.Items) by_name[ItemName(*item)] = item;
  std::vector<YamlNodePtr> entries;
  for (const auto& [name, item] : by_name) {
    entries.push_back(MakeScalar(name));
    entries.push_back(encode(*item));
  }
  return MakeMapping(std::move(entries));
}

}  // namespace zendor::config
