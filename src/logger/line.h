#pragma once

#include <source_location>
#include <string_view>

#include "logger/encode.h"
#include "logger/level.h"

namespace zendor::logger {

// One JSON log line assembled member by member, in the order of the calls.
// Logger builds its entries with it; writers that need a member order of
// their own (assertions, the host agent's log descriptor) use it directly.
// Values are encoded as Logger documents.
class Line {
 public:
  // "l"; nothing for NoLevel.
  void Level(logger::Level level);

  // Members already encoded, each as ,"key":value.
  void Encoded(std::string_view members) { detail::AppendRaw(buffer_, members); }

  template <class T>
  void Field(std::string_view key, const T& value) {
    detail::AppendKey(buffer_, key);
    detail::AppendValue(buffer_, value);
  }

  // Alternating keys and values; a trailing key is dropped.
  template <class... KV>
  void Pairs(const KV&... kv) {
    detail::AppendPairs(buffer_, kv...);
  }

  // "t": epoch milliseconds of now.
  void Time() { detail::AppendTime(buffer_); }

  // "caller": "<file>:<line>".
  void Caller(const std::source_location& location);

  // "m"; nothing for an empty message.
  void Message(std::string_view message);

  // Closes the object and appends the newline; valid until the Line goes.
  // At least one member must have been added.
  std::string_view Finish();

 private:
  detail::Buffer buffer_;
};

}  // namespace zendor::logger
