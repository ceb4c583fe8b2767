/*
 * Maps a word-size integer to its name from the table, giving empty text for an unknown number and
 * passing every other value kind through unchanged.
 */
#include "report/tweak/enum.h"

namespace zendor::report::tweak {

std::optional<convert::Value> Enum::Apply(const convert::Value& value, std::string_view,
                                          std::string_view, std::chrono::system_clock::time_point) {
  std::int64_t number = 0;
  if (const auto* signed_word = std::get_if<std::int64_t>(&value)) {
    number = *signed_word;
  } else if (const auto* unsigned_word = std::get_if<snmp::UnsignedWord>(&value)) {
    // Reinterpreted as signed, so a word with all bits set is looked up as -1.
    number = static_cast<std::int64_t>(unsigned_word->Value);
  } else {
    return value;
  }
  const auto name = table_.find(number);
  return convert::Value(name == table_.end() ? std::string() : name->second);
}

}  // namespace zendor::report::tweak
