#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/secret/secret.h"

namespace zendor::config {

// Configuration text that may take part of its value from the environment.
class EnvValue {
 public:
  EnvValue() = default;
  explicit EnvValue(std::string value) : value_(std::move(value)) {}

  const std::string& Value() const { return value_; }
  bool operator==(const EnvValue&) const = default;

 private:
  std::string value_;
};

// The first ${SOURCE:NAME} of a text, split where expansion splits it.
struct EnvReference {
  std::string Before;
  std::string Source;
  std::string Name;
  std::string After;
};
std::optional<EnvReference> FindEnvReference(std::string_view text);

// Replaces the first ${env:NAME} of the text by the variable's value; later
// references stay as written. Text on other lines than the reference is
// kept. Errors: "invalid env-value source: <source>" for another source
// than env, "env var not found: <name>" for an unset variable.
kit::errors::Result<std::string> ExpandEnvReference(std::string_view text);

// A scalar, expanded; another node kind fails with "invalid env-value: <kind>".
// A text left as written that holds a ${NAME} without a source is noted as a
// doubt of the key trace. A secret notes the variable it read in the
// secret-variable trace of the thread.
kit::errors::Result<EnvValue> DecodeEnvValue(const YamlNode& node);
kit::errors::Result<kit::secret::Secret> DecodeSecret(const YamlNode& node);

// A JSON string, taken unchanged.
kit::errors::Result<EnvValue> EnvValueFromJson(const nlohmann::json& value);
kit::errors::Result<kit::secret::Secret> SecretFromJson(const nlohmann::json& value);

}  // namespace zendor::config
