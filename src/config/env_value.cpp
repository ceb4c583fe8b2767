#include "config/env_value.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "config/secret_variables.h"
#include "config/yaml/yaml_keys.h"
#include "lib/kit/env/env.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Groups: text before, source, name, text after. "." also matches a line
// feed, so a reference inside a multi-line text keeps the other lines.
const RE2& EnvValuePattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_dot_nl(true);
    return RE2(R"((.*?)\$\{([^:]+):([^}]+)\}(.*))", options);
  }();
  return pattern;
}

// A ${NAME} with no source before the name, which expansion leaves alone.
const RE2& SourcelessPattern() {
  static const RE2 pattern(R"(\$\{([^:}]*)\})");
  return pattern;
}

// The value is sent as written, most likely not what was meant. A secret's
// text is never logged, not even the part that looks like a reference.
void DoubtSourceless(const YamlNode& node, const std::string& value, bool secret) {
  std::string name;
  if (!RE2::PartialMatch(value, SourcelessPattern(), &name)) return;
  const std::string advice = " names no source and is used as written; an environment variable "
                             "is written '${env:" + (secret ? "NAME" : name) + "}'";
  if (secret) {
    KeyTrace::Doubt(node, "secret", " holds a ${...} that" + advice);
  } else {
    KeyTrace::Doubt(node, fmt::format("'${{{}}}'", name), advice);
  }
}

// ExpandEnvReference, naming in variable the one it read.
errors::Result<std::string> Expand(std::string_view text, std::string& variable) {
  std::optional<EnvReference> reference = FindEnvReference(text);
  if (!reference) return std::string(text);
  if (reference->Source != "env") {
    return tl::unexpected(errors::Errorf("invalid env-value source: {}", reference->Source));
  }
  auto value = kit::env::Get(reference->Name);
  if (!value) return tl::unexpected(errors::Errorf("env var not found: {}", reference->Name));
  variable = std::move(reference->Name);
  return reference->Before + *value + reference->After;
}

errors::Result<EnvValue> Decode(const YamlNode& node, bool secret) {
  if (node.IsNull()) return EnvValue();
  if (!node.IsScalar()) {
    return tl::unexpected(errors::Errorf("invalid env-value: {}", static_cast<int>(node.kind)));
  }
  std::string variable;
  auto expanded = Expand(node.value, variable);
  if (!expanded) return tl::unexpected(expanded.error());
  if (secret && !variable.empty()) SecretVariableTrace::Note(std::move(variable));
  if (*expanded == node.value) DoubtSourceless(node, node.value, secret);
  return EnvValue(std::move(*expanded));
}

errors::Result<std::string> JsonText(const nlohmann::json& value) {
  if (!value.is_string()) {
    return tl::unexpected(errors::Errorf("json: cannot read {} as text", value.type_name()));
  }
  return value.get<std::string>();
}

}  // namespace

std::optional<EnvReference> FindEnvReference(std::string_view text) {
  EnvReference reference;
  if (!RE2::PartialMatch(text, EnvValuePattern(), &reference.Before, &reference.Source,
                         &reference.Name, &reference.After)) {
    return std::nullopt;
  }
  return reference;
}

errors::Result<std::string> ExpandEnvReference(std::string_view text) {
  std::string variable;
  return Expand(text, variable);
}

errors::Result<EnvValue> DecodeEnvValue(const YamlNode& node) { return Decode(node, false); }

errors::Result<kit::secret::Secret> DecodeSecret(const YamlNode& node) {
  auto value = Decode(node, true);
  if (!value) return tl::unexpected(value.error());
  return kit::secret::Secret(value->Value());
}

errors::Result<EnvValue> EnvValueFromJson(const nlohmann::json& value) {
  auto text = JsonText(value);
  if (!text) return tl::unexpected(text.error());
  return EnvValue(std::move(*text));
}

errors::Result<kit::secret::Secret> SecretFromJson(const nlohmann::json& value) {
  auto text = JsonText(value);
  if (!text) return tl::unexpected(text.error());
  return kit::secret::Secret(std::move(*text));
}

}  // namespace zendor::config
