#include "lib/gnmi/path.h"

#include <string>
#include <vector>

#include "gnmi/gnmi.pb.h"

namespace gnmilib {

namespace errors = zendor::kit::errors;

namespace {

// The elements of a path text: split at "/" outside brackets, escapes kept.
errors::Result<std::vector<std::string_view>> SplitElements(std::string_view text) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  bool in_key = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      if (in_key) return tl::unexpected(errors::Errorf("malformed path {}: nested '['", text));
      in_key = true;
    } else if (c == ']') {
      if (!in_key) return tl::unexpected(errors::Errorf("malformed path {}: unmatched ']'", text));
      in_key = false;
    } else if (c == '/' && !in_key) {
      if (i > start) elements.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (in_key) return tl::unexpected(errors::Errorf("malformed path {}: missing ']'", text));
  if (start < text.size()) elements.push_back(text.substr(start));
  return elements;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

errors::Error ParseElement(std::string_view text, ::gnmi::PathElem& elem) {
  std::size_t i = 0;
  while (i < text.size() && text[i] != '[') i += text[i] == '\\' ? 2 : 1;
  elem.set_name(Unescape(text.substr(0, std::min(i, text.size()))));
  while (i < text.size()) {
    if (text[i] != '[') return errors::Errorf("malformed path element {}", text);
    std::size_t close = i + 1;
    while (close < text.size() && text[close] != ']') close += text[close] == '\\' ? 2 : 1;
    std::string_view key = text.substr(i + 1, close - i - 1);
    std::size_t equals = key.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      return errors::Errorf("malformed path element {}: key without '='", text);
    }
    (*elem.mutable_key())[Unescape(key.substr(0, equals))] = Unescape(key.substr(equals + 1));
    i = close + 1;
  }
  return {};
}

}  // namespace

errors::Error ParsePath(std::string_view text, ::gnmi::Path& out) {
  std::size_t colon = text.find(':');
  std::size_t first_special = text.find_first_of("/[");
  if (colon != std::string_view::npos && colon < first_special) {
    out.set_origin(std::string(text.substr(0, colon)));
    text.remove_prefix(colon + 1);
  }
  auto elements = SplitElements(text);
  if (!elements) return elements.error();
  for (std::string_view element : *elements) {
    if (auto err = ParseElement(element, *out.add_elem())) return err;
  }
  return {};
}

}  // namespace gnmilib
