#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

// Decoding of plain values and records from YAML nodes. A null node reads as
// the zero value everywhere; errors point at the offending node.
namespace zendor::config {

// The reader's error for a node that does not fit the plain value it is read
// into; a scalar's text is quoted, a list or mapping is named as such
// ("expected a text, found a list").
kit::errors::Error TypeError(const YamlNode& node, std::string_view into);
// The same for a record, map or list: the node's text is never quoted, since
// a scalar in such a place is often a secret written one level too high.
kit::errors::Error ShapeError(const YamlNode& node, std::string_view into);

// Any scalar, as written.
kit::errors::Result<std::string> DecodeText(const YamlNode& node);
// A dotted OID text: leading and trailing dots are dropped; what remains is
// empty or an OID an agent can be asked for.
kit::errors::Result<std::string> DecodeOid(const YamlNode& node);
// Whether text is an OID an agent can be asked for: numbers below 2^32 joined
// by single dots ("1.3.6"), at most 128 of them.
bool IsNumericOid(std::string_view text);
kit::errors::Result<int64_t> DecodeInt(const YamlNode& node);
kit::errors::Result<uint32_t> DecodeUint32(const YamlNode& node);
// true and false, and the YAML 1.1 forms yes/no, on/off, y/n.
kit::errors::Result<bool> DecodeBool(const YamlNode& node);
// A duration text such as "1m30s"; a bare number is refused, 0 included
// (the quoted text "0" is zero).
kit::errors::Result<std::chrono::nanoseconds> DecodeDuration(const YamlNode& node);
// A sequence of scalars.
kit::errors::Result<std::vector<std::string>> DecodeTexts(const YamlNode& node);
// A sequence of OIDs, each without leading and trailing dots.
kit::errors::Result<std::vector<std::string>> DecodeOids(const YamlNode& node);

// Stores a decoded value, or passes its error on.
template <class T, class Target>
kit::errors::Error Assign(kit::errors::Result<T> result, Target& target) {
  if (!result) return result.error();
  target = std::move(*result);
  return {};
}

struct KeyDecoder {
  std::string_view key;
  std::function<kit::errors::Error(const YamlNode& value)> decode;
};

// "mapping key "<key>" already defined" at the second of two equal scalar
// keys of a mapping, whether or not the reader knows the key.
kit::errors::Error CheckUniqueKeys(const YamlNode& mapping);

// Reads a mapping into a record: each entry whose key is listed is decoded by
// its decoder, other keys are ignored (and noted as unknown), and a key given
// twice is an error. `record` names the record in errors. Null values are
// skipped. An error without a position gets the value's.
kit::errors::Error DecodeRecord(const YamlNode& node, std::string_view record,
                                std::initializer_list<KeyDecoder> keys);

// Calls visit with each key text and value of a mapping, in document order,
// until it returns an error. Keys are not checked: a repeated key is visited
// again. `keys` are those that visit reads; the others are unknown keys
// (config/yaml/yaml_keys.h). An error without a position gets the value's.
kit::errors::Error WalkEntries(
    const YamlNode& mapping, std::initializer_list<std::string_view> keys,
    const std::function<kit::errors::Error(const std::string& key, const YamlNode& value)>& visit);

// Reads a mapping entry by entry, in document order. Keys must be scalars and
// distinct. `what` names the mapping in errors. An error without a position
// gets the value's.
kit::errors::Error DecodeEntries(
    const YamlNode& node, std::string_view what,
    const std::function<kit::errors::Error(const YamlNode& key, const YamlNode& value)>& decode);

}  // namespace zendor::config
