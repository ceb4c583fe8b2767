#include "config/env_file.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "config/ascii_case.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_error.h"
#include "config/yaml/yaml_parse.h"
#include "lib/kit/env/env.h"
#include "lib/kit/file/read.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

bool ValidScheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Percent escapes must be complete and control characters are refused, as
// URL parsers do.
bool ValidURLText(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '%') {
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
    }
  }
  return true;
}

// The URL with its user information's password replaced, or nullopt when
// the text is no URL.
std::optional<std::string> RedactURL(std::string_view url) {
  if (!ValidURLText(url)) return std::nullopt;
  size_t separator = url.find("://");
  if (separator == std::string_view::npos) {
    // Without an authority there is no user information to hide; a colon
    // before any slash would make a malformed scheme.
    size_t colon = url.find(':');
    if (colon == 0) return std::nullopt;
    return std::string(url);
  }
  if (!ValidScheme(url.substr(0, separator))) return std::nullopt;
  size_t authority_start = separator + 3;
  size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return fmt::format("{}{}:xxxxx{}", url.substr(0, authority_start), userinfo.substr(0, colon),
                     url.substr(authority_start + at));
}

errors::Error ReadEnvVars(const std::string& content,
                          std::vector<std::pair<std::string, std::string>>& pairs) {
  auto root = ParseYaml(content);
  if (!root) return root.error();
  if (*root != nullptr && !(*root)->IsMapping()) {
    // NAME=value lines read as one text: the shell's form is the usual slip.
    return NodeErrorf(**root, "expected a mapping of variable names to values, one "
                              "`NAME: value` a line, found a {}",
                      (*root)->IsScalar() ? "text (NAME=value lines are not read)" : "list");
  }
  if (*root != nullptr) {
    auto err = DecodeEntries(**root, "environment", [&](const YamlNode& key, const YamlNode& value) {
      auto text = DecodeText(value);
      if (!text) return text.error();
      pairs.emplace_back(key.value, std::move(*text));
      return errors::Error();
    });
    if (err) return err;
  }
  return {};
}

}  // namespace

errors::Error SetEnvVars(const std::string& path) {
  auto content = kit::file::ReadWholeFile(path);
  if (!content) return content.error();
  std::vector<std::pair<std::string, std::string>> pairs;
  if (auto err = ReadEnvVars(*content, pairs)) return errors::Wrap(err, path);
  for (const auto& [name, value] : pairs) {
    if (auto err = kit::env::Set(name, value)) return err;
  }
  return {};
}

std::vector<std::string> GetMostEnvVars(const SecretVariables& secret_variables) {
  std::vector<std::string> listed;
  for (const std::string& entry : kit::env::Environ()) {
    size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    std::string_view name = std::string_view(entry).substr(0, equals);
    std::string_view value = std::string_view(entry).substr(equals + 1);
    std::string upper = ToUpper(name);
    if (upper == "NO_PROXY" || upper == "HTTP_PROXY" || upper == "HTTPS_PROXY") {
      listed.push_back(RedactProxy(name, value));
    } else if (upper == "TARVIX_API_EMAIL" || upper == "TARVIX_API_TOKEN" ||
               (upper.starts_with("TARVIX") && secret_variables.contains(name))) {
      listed.push_back(fmt::format("{}=(elided)", name));
    } else if (upper.starts_with("TARVIX")) {
      listed.push_back(entry);
    }
  }
  return listed;
}

std::string RedactProxy(std::string_view name, std::string_view value) {
  auto redacted = RedactURL(value);
  if (!redacted) return fmt::format("{}=(elided-due-to-url-parse-error)", name);
  return fmt::format("{}={}", name, *redacted);
}

}  // namespace zendor::config
