#include "zendor/json_block.h"

#include "config/env_value.h"
#include "zendor/control_device.h"

namespace zendor::zendor {

using kit::errors::Error;
using kit::errors::Errorf;

std::string Block::Key(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

const nlohmann::json* Block::Get(std::string_view key) const {
  const nlohmann::json* value = Member(object_, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

Error Block::Wrong(const nlohmann::json& value, std::string_view key) const {
  return Errorf("json: cannot read {} into {}", value.type_name(), Key(key));
}

Error Block::Text(std::string_view key, std::string& out) const {
  const nlohmann::json* value = Get(key);
  if (value == nullptr) return {};
  if (!value->is_string()) return Wrong(*value, key);
  out = value->get<std::string>();
  return {};
}

Error Block::Bool(std::string_view key, bool& out) const {
  const nlohmann::json* value = Get(key);
  if (value == nullptr) return {};
  if (!value->is_boolean()) return Wrong(*value, key);
  out = value->get<bool>();
  return {};
}

Error Block::Bool(std::string_view key, std::optional<bool>& out) const {
  if (Get(key) == nullptr) return {};
  return Bool(key, out.emplace());
}

Error Block::Enabled(std::string_view key, config::Enabled& out) const {
  bool value = false;
  if (Get(key) == nullptr) return {};
  if (Error err = Bool(key, value)) return err;
  out = value ? config::Enabled::True : config::Enabled::False;
  return {};
}

Error Block::Duration(std::string_view key, std::chrono::nanoseconds& out,
                      const config::DurationRange& range) const {
  if (Get(key) == nullptr) return {};
  int64_t nanoseconds = out.count();
  if (Error err = Integer(key, nanoseconds)) return err;
  if (Error err = config::CheckRange(Key(key), std::chrono::nanoseconds(nanoseconds), range)) {
    return err;
  }
  out = std::chrono::nanoseconds(nanoseconds);
  return {};
}

Error Block::Duration(std::string_view key, std::optional<std::chrono::nanoseconds>& out,
                      const config::DurationRange& range) const {
  if (Get(key) == nullptr) return {};
  return Duration(key, out.emplace(), range);
}

Error Block::Secret(std::string_view key, kit::secret::Secret& out) const {
  const nlohmann::json* value = Get(key);
  if (value == nullptr) return {};
  return Take(key, config::SecretFromJson(*value), out);
}

Error Block::Secret(std::string_view key, std::optional<kit::secret::Secret>& out) const {
  if (Get(key) == nullptr) return {};
  return Secret(key, out.emplace());
}

Error First(std::initializer_list<Error> errors) {
  for (const Error& err : errors) {
    if (err) return err;
  }
  return {};
}

}  // namespace zendor::zendor
