/*
 * Implements JsonFields. The text constructor parses once and records any framing error. Each
 * typed read then looks its key up through Value, which records the key as asked and returns
 * nothing once an error is set. Fail keeps only the first error, and WarnNotRead compares the
 * object's members against the asked keys.
 */
#include "socket/json_fields.h"

#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "config/text/nearest_key.h"
#include "logger/process.h"

namespace zendor::socket {

namespace errors = kit::errors;

namespace {

const char* KindOf(const nlohmann::json& value) {
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "bool";
  if (value.is_array()) return "array";
  return "object";
}

}  // namespace

JsonFields::JsonFields(const std::string& text) {
  // A body of only blanks, tabs and line ends counts as empty.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    err_ = errors::New("json: the request body is empty: send a JSON object, such as {}");
    return;
  }
  try {
    object_ = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The library's text starts with its own tag, "[json.exception.parse_error.101] ".
    const std::string_view what = e.what();
    const auto tag = what.find("] ");
    err_ = errors::Errorf("json: the request body is not JSON: {}",
                          tag == std::string_view::npos ? what : what.substr(tag + 2));
    return;
  }
  // A top-level null is allowed and reads as an object with no members, because Value then returns
  // nullptr for every key. "[1]" gives "json: cannot unmarshal array into an object".
  if (!object_.is_object() && !object_.is_null()) {
    err_ = errors::Errorf("json: cannot unmarshal {} into an object", KindOf(object_));
  }
}

// There is no type check here: a non-object makes every read return nothing.
JsonFields::JsonFields(const nlohmann::json& object) : object_(object) {}

void JsonFields::Fail(const char* key, const nlohmann::json& value, const char* want) {
  if (!err_)
    err_ = errors::Errorf("json: cannot unmarshal {} into field {} of type {}", KindOf(value), key,
                          want);
}

void JsonFields::WarnNotRead(const std::string& request) const {
  if (!object_.is_object()) return;
  for (auto it = object_.begin(); it != object_.end(); ++it) {
    if (asked_.contains(it.key())) continue;
    logger::Warn(fmt::format("{} request: member '{}' is not read{}", request, it.key(),
                             config::DidYouMean(config::NearestKey(it.key(), asked_))),
                 "member", it.key());
  }
}

const nlohmann::json* JsonFields::Value(const char* key) {
  // The key is recorded before any check. So a member that was asked for after an error, or that
  // is absent, is still never warned about.
  asked_.emplace(key);
  if (err_ || !object_.is_object()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

void JsonFields::Text(const char* key, std::string& out) {
  const nlohmann::json* value = Value(key);
  if (value == nullptr) return;
  if (!value->is_string()) return Fail(key, *value, "string");
  out = value->get<std::string>();
}

void JsonFields::Integer(const char* key, long long& out) {
  const nlohmann::json* value = Value(key);
  if (value == nullptr) return;
  // Floats such as 1.5 or 1.0 fail, and so do unsigned values above the long long maximum, such as
  // 9223372036854775808.
  bool fits = value->is_number_integer() &&
              !(value->is_number_unsigned() &&
                value->get<unsigned long long>() > std::numeric_limits<long long>::max());
  if (!fits) return Fail(key, *value, "int");
  out = value->get<long long>();
}

void JsonFields::Bool(const char* key, bool& out) {
  const nlohmann::json* value = Value(key);
  if (value == nullptr) return;
  if (!value->is_boolean()) return Fail(key, *value, "bool");
  out = value->get<bool>();
}

}  // namespace zendor::socket
