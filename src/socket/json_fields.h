#pragma once

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/kit/errors/error.h"

namespace zendor::socket {

// Reads the fields of one JSON object as a struct decoder does: unknown keys
// and null values are skipped, a value of the wrong type is an error. A text
// that is empty or no JSON is an error in the API's words, not the parser's.
// The first error sticks and later reads do nothing.
class JsonFields {
 public:
  explicit JsonFields(const std::string& text);
  // An object held by a parent reader.
  explicit JsonFields(const nlohmann::json& object);

  void Text(const char* key, std::string& out);
  void Integer(const char* key, long long& out);
  void Bool(const char* key, bool& out);
  // The value under key when present and not null, else nullptr.
  const nlohmann::json* Value(const char* key);

  kit::errors::Error Err() const { return err_; }
  // Logs a warning for each member no read asked for, with the nearest name
  // asked when one is close: a misspelt member would otherwise be dropped.
  void WarnNotRead(const std::string& request) const;
  void Fail(const char* key, const nlohmann::json& value, const char* want);

 private:
  nlohmann::json object_;
  kit::errors::Error err_;
  std::set<std::string, std::less<>> asked_;
};

}  // namespace zendor::socket
