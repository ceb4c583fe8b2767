#include "config/enabled.h"

#include "config/strict_bool.h"

namespace zendor::config {

kit::errors::Result<Enabled> DecodeEnabled(const YamlNode& node) {
  if (!node.IsScalar()) {
    return tl::unexpected(
        kit::errors::Errorf("invalid enabled: {}", static_cast<int>(node.kind)));
  }
  auto value = ParseStrictBool(node.value);
  if (!value) return tl::unexpected(value.error());
  return *value ? Enabled::True : Enabled::False;
}

YamlNodePtr EncodeEnabled(Enabled value) {
  if (value == Enabled::Unset) return MakeNull();
  return MakeBool(value == Enabled::True);
}

}  // namespace zendor::config
