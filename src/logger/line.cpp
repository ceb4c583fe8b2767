/*
 * Encodes the level, caller and message members and closes the line's buffer into one JSON text.
 */
#include "logger/line.h"

namespace zendor::logger {

void Line::Level(logger::Level level) {
  // NoLevel writes no "l" member at all.
  if (level == logger::Level::NoLevel) return;
  detail::AppendRaw(buffer_, ",\"l\":\"");
  detail::AppendRaw(buffer_, LevelName(level));
  buffer_.push_back('"');
}

void Line::Caller(const std::source_location& location) {
  detail::AppendKey(buffer_, "caller");
  detail::Buffer text;
  // Formatted first, then escaped as a JSON string, so any path characters still give valid JSON.
  fmt::format_to(std::back_inserter(text), "{}:{}", location.file_name(), location.line());
  detail::AppendString(buffer_, {text.data(), text.size()});
}

void Line::Message(std::string_view message) {
  if (message.empty()) return;
  Field("m", message);
}

std::string_view Line::Finish() {
  // Every member was written with a leading comma; the first opens the object.
  buffer_[0] = '{';
  detail::AppendRaw(buffer_, "}\n");
  return {buffer_.data(), buffer_.size()};
}

}  // namespace zendor::logger
