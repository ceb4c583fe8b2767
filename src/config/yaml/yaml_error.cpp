/*
 * Tells whether an error already ends with a position, and adds the node's place only when it does
 * not.
 */
#include "config/yaml/yaml_error.h"

#include <cctype>

namespace zendor::config {

bool HasPosition(const kit::errors::Error& err) {
  std::string_view text = err.Message();
  // " at " digits ":" digits, read from the end.
  auto digits = [&text] {
    size_t count = 0;
    while (count < text.size() && std::isdigit(static_cast<unsigned char>(text[text.size() - 1 - count]))) {
      ++count;
    }
    text.remove_suffix(count);
    return count > 0;
  };
  if (!digits() || !text.ends_with(':')) return false;
  text.remove_suffix(1);
  // Both numbers and the colon between them must be there, preceded by " at ": "bad at 3:7" has a
  // position, "bad at 3" does not.
  return digits() && text.ends_with(" at ");
}

kit::errors::Error AtNode(const YamlNode& node, const kit::errors::Error& err) {
  if (!err || HasPosition(err)) return err;
  return NodeErrorf(node, "{}", err);
}

}  // namespace zendor::config
