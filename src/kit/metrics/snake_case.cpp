/*
 * Converts a name to snake case in one pass over the trimmed text, lowering ASCII capitals and
 * inserting underscores where letter case changes or digits begin or end; other characters pass
 * through unchanged.
 */
#include "kit/metrics/snake_case.h"

namespace zendor::kit::metrics {
namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string ToSnakeCase(std::string_view text) {
  const std::string_view s = Trim(text);
  std::string out;
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char lowered = IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    if (i + 1 < s.size()) {
      const char next = s[i + 1];
      const bool boundary = (IsUpper(c) && (IsLower(next) || IsDigit(next))) ||
                            (IsLower(c) && (IsUpper(next) || IsDigit(next))) ||
                            (IsDigit(c) && (IsUpper(next) || IsLower(next)));
      if (boundary) {
        // "SNMPCount": the last capital of an acronym starts the next word.
        if (IsUpper(c) && IsLower(next) && i > 0 && IsUpper(s[i - 1])) out += '_';
        out += lowered;
        // An upper letter followed by a lower one gets no underscore after it, since the capital
        // starts the word that follows.
        if (IsLower(c) || IsDigit(c) || IsDigit(next)) out += '_';
        continue;
      }
    }
    out += (c == ' ' || c == '-' || c == '.' || c == '_') ? '_' : lowered;
  }
  return out;
}

}  // namespace zendor::kit::metrics
