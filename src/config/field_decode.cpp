/*
 * Decodes the leaf types of field-list records by handing each node to the matching scalar decoder
 * and assigning the result to out. Only the int and uint16_t decoders add a range check. Both of
 * them write out only after that check passes, so on failure a default already in out is kept.
 */
#include "config/field_decode.h"

#include <limits>

namespace zendor::config {

namespace errors = kit::errors;

errors::Error FieldDecoder<std::string>::Decode(const YamlNode& node, std::string& out) {
  return Assign(DecodeText(node), out);
}

// The decoded value may be wider than int. For example, 3000000000 is above int's maximum, so it
// becomes an "integer" type error instead of wrapping when cast.
errors::Error FieldDecoder<int>::Decode(const YamlNode& node, int& out) {
  auto value = DecodeInt(node);
  // A decode failure is returned as it is, before any range check.
  if (!value) return value.error();
  if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
    return TypeError(node, "integer");
  }
  out = static_cast<int>(*value);
  return {};
}

errors::Error FieldDecoder<uint16_t>::Decode(const YamlNode& node, uint16_t& out) {
  // A failed decode and a value above 65535 both give the same "unsigned 16-bit integer" error, so
  // the decoder's own message is dropped. For example, 70000 fails and 65535 passes.
  auto value = DecodeUint32(node);
  if (!value || *value > std::numeric_limits<uint16_t>::max()) {
    return TypeError(node, "unsigned 16-bit integer");
  }
  out = static_cast<uint16_t>(*value);
  return {};
}

errors::Error FieldDecoder<uint32_t>::Decode(const YamlNode& node, uint32_t& out) {
  return Assign(DecodeUint32(node), out);
}

errors::Error FieldDecoder<bool>::Decode(const YamlNode& node, bool& out) {
  return Assign(DecodeBool(node), out);
}

errors::Error FieldDecoder<std::chrono::nanoseconds>::Decode(const YamlNode& node,
                                                             std::chrono::nanoseconds& out) {
  return Assign(DecodeDuration(node), out);
}

errors::Error FieldDecoder<kit::secret::Secret>::Decode(const YamlNode& node,
                                                        kit::secret::Secret& out) {
  return Assign(DecodeSecret(node), out);
}

errors::Error FieldDecoder<EnvValue>::Decode(const YamlNode& node, EnvValue& out) {
  return Assign(DecodeEnvValue(node), out);
}

errors::Error FieldDecoder<Enabled>::Decode(const YamlNode& node, Enabled& out) {
  return Assign(DecodeEnabled(node), out);
}

}  // namespace zendor::config
