/*
 * Decides whether a record is exported, and hashes text to a 32-bit integer one code point at a
 * time.
 */
#include "record/record.h"

#include <cstdint>

#include "lib/kit/utf8/utf8.h"

namespace zendor::record {

bool Record::IsExportable() const {
  if (ShouldDrop) return false;
  for (const auto& field : Fields) {
    if (field.Metric) return true;
  }
  return false;
}

std::int32_t HashString(std::string_view text) {
  std::uint32_t hash = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t code_point = 0;
    // A length of 0 marks an invalid byte; the loop then moves on by one byte, so it always
    // advances.
    const std::size_t length = kit::utf8::SequenceAt(text, i, &code_point);
    // An invalid byte counts as U+FFFD.
    hash = 31 * hash + static_cast<std::uint32_t>(length == 0 ? 0xFFFD : code_point);
    i += length == 0 ? 1 : length;
  }
  // The unsigned sum wraps modulo 2^32 and is then read as signed.
  return static_cast<std::int32_t>(hash);
}

}  // namespace zendor::record
