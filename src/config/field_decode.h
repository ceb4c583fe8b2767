#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/enabled.h"
#include "config/env_value.h"
#include "config/field_list.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_error.h"
#include "config/yaml/yaml_keys.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/secret/secret.h"

// Decoding of field-list records. A decoder writes into a value that may
// already hold defaults: keys a mapping does not give keep them, and null
// values are skipped.
namespace zendor::config {

template <class T>
struct FieldDecoder;

template <class T>
kit::errors::Error DecodeInto(const YamlNode& node, T& out) {
  return FieldDecoder<T>::Decode(node, out);
}

#define ZENDOR_CONFIG_LEAF_DECODER(Type)                                  \
  template <>                                                             \
  struct FieldDecoder<Type> {                                             \
    static kit::errors::Error Decode(const YamlNode& node, Type& out);    \
  }
ZENDOR_CONFIG_LEAF_DECODER(std::string);
ZENDOR_CONFIG_LEAF_DECODER(int);
ZENDOR_CONFIG_LEAF_DECODER(uint16_t);
ZENDOR_CONFIG_LEAF_DECODER(uint32_t);
ZENDOR_CONFIG_LEAF_DECODER(bool);
ZENDOR_CONFIG_LEAF_DECODER(std::chrono::nanoseconds);
ZENDOR_CONFIG_LEAF_DECODER(kit::secret::Secret);
ZENDOR_CONFIG_LEAF_DECODER(EnvValue);
ZENDOR_CONFIG_LEAF_DECODER(Enabled);
#undef ZENDOR_CONFIG_LEAF_DECODER

// An optional part is made when its key is given, and decoded into.
template <class T>
struct FieldDecoder<std::optional<T>> {
  static kit::errors::Error Decode(const YamlNode& node, std::optional<T>& out) {
    if (!out) out.emplace();
    return DecodeInto(node, *out);
  }
};

// A sequence replaces the list.
template <class T>
struct FieldDecoder<std::vector<T>> {
  static kit::errors::Error Decode(const YamlNode& node, std::vector<T>& out) {
    if (!node.IsNull() && node.kind != YamlKind::Sequence) return ShapeError(node, "list");
    std::vector<T> items(node.content.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (auto err = DecodeInto(*node.content[i], items[i])) return err;
    }
    out = std::move(items);
    return {};
  }
};

// Entries are added to the map; an entry already there is decoded into.
template <class T>
struct FieldDecoder<std::map<std::string, T>> {
  static kit::errors::Error Decode(const YamlNode& node, std::map<std::string, T>& out) {
    return DecodeEntries(node, "map", [&](const YamlNode& key, const YamlNode& value) {
      return DecodeInto(value, out[key.value]);
    });
  }
};

// A mapping of the record's keys; other keys are ignored (and noted as
// unknown) and a key given twice is an error.
template <class T>
  requires FieldRecord<T>
struct FieldDecoder<T> {
  static kit::errors::Error Decode(const YamlNode& node, T& out) {
    if (node.IsNull()) return {};
    if (!node.IsMapping()) return ShapeError(node, Fields<T>::name);
    if (auto err = CheckUniqueKeys(node)) return err;
    ForEachField<T>([&](const auto& field) { KeyTrace::Note(node, field.key); });
    for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
      const YamlNode& key = *node.content[i];
      const YamlNode& value = *node.content[i + 1];
      if (!key.IsScalar() || value.IsNull()) continue;
      kit::errors::Error err;
      ForEachField<T>([&](const auto& field) {
        if (field.key != key.value) return;
        err = DecodeInto(value, out.*field.member);
        if constexpr (requires { CheckRange(field.key, out.*field.member, *field.range); }) {
          if (!err && field.range) err = CheckRange(field.key, out.*field.member, *field.range);
        }
      });
      if (err) return AtNode(value, err);
    }
    // A record may refuse, as a whole, what was decoded into it.
    if constexpr (requires { CheckDecoded(node, out); }) return CheckDecoded(node, out);
    return {};
  }
};

}  // namespace zendor::config
