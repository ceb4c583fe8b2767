#include "zendor/inspect_mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zendor::zendor {

namespace {

constexpr std::string_view kMask = "********";

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool NamesCredential(std::string_view key) {
  static constexpr std::array kWords{"community", "password",      "passphrase", "token",  "secret",
                                     "private",   "authorization", "apikey",     "api_key"};
  const std::string lower = Lower(key);
  for (std::string_view word : kWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  // "key", "auth_key", "privKey"; not "keys" or "monkey_count".
  return lower == "key" || (lower.size() > 3 && lower.ends_with("key") &&
                            !std::isalpha(static_cast<unsigned char>(lower[lower.size() - 4])));
}

// "scheme://user:pass@host" keeps its scheme and host.
void MaskUserInfo(std::string& text) {
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) return;
  const std::size_t start = scheme + 3;
  const std::size_t end = text.find_first_of("/?#", start);
  const std::size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
  if (at == std::string::npos || at < start) return;
  text.replace(start, at - start, kMask);
}

void Mask(nlohmann::ordered_json& value, bool credential) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      Mask(it.value(), credential || NamesCredential(it.key()));
    }
  } else if (value.is_array()) {
    for (nlohmann::ordered_json& item : value) Mask(item, credential);
  } else if (value.is_string() || value.is_number()) {
    if (credential) {
      if (!(value.is_string() && value.get_ref<const std::string&>().empty())) value = kMask;
      return;
    }
    if (value.is_string()) MaskUserInfo(value.get_ref<std::string&>());
  }
}

}  // namespace

void MaskCredentials(nlohmann::ordered_json& doc) { Mask(doc, false); }

}  // namespace zendor::zendor
