/*
 * Suggests the closest candidate name for a misspelled identifier. SpellingSuggestion first
 * compares names with underscores removed and case folded, then falls back to a case-insensitive
 * edit distance. A match is accepted only when its distance beats a limit that grows with the
 * name's length.
 */
#include <algorithm>
#include <cctype>

#include "lib/starlark/methods.h"

namespace starlark {

namespace {

// Case-insensitive Levenshtein distance.
size_t EditDistance(std::string_view a, std::string_view b) {
  // Keeps two rows of the distance table and swaps them, so memory is proportional to b's length,
  // not a times b. If a is empty, the loop never runs and the result is b.size().
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                  std::tolower(static_cast<unsigned char>(b[j - 1]));
      // Takes the cheapest of deletion, insertion and substitution; a substitution is free when
      // the letters match ignoring case.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  // After the final swap, prev holds the last row, so its end is the full distance.
  return prev[b.size()];
}

std::string Normalize(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

// Returns an empty string when no candidate is close enough. For a 6-letter name the limit is
// max(1, 7/3) + 1 = 3, so distances up to 2 qualify. Ties keep the earlier candidate because the
// comparison is strict.
std::string SpellingSuggestion(std::string_view name, const std::vector<std::string>& candidates) {
  std::string best;
  // About a third of the letters may differ.
  size_t best_dist = std::max<size_t>(1, (name.size() + 1) / 3) + 1;
  std::string norm = Normalize(name);
  for (const std::string& c : candidates) {
    // A candidate identical to the name is skipped, so only a different name is ever suggested.
    if (c == name) continue;
    size_t d = Normalize(c) == norm ? 0 : EditDistance(name, c);
    if (d < best_dist) {
      best_dist = d;
      best = c;
    }
  }
  return best;
}

}  // namespace starlark
