/*
 * Suggests the known key a misspelt key most likely meant: NearestKey keeps the candidate with the
 * fewest edits and drops it when it is too far off for the words' length, and DidYouMean turns the
 * result into the tail of a message.
 */
#include "config/text/nearest_key.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace zendor::config {

namespace {

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of neighbours.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of neighbours, as in "ab" against "ba", costs one edit instead of two
      // substitutions.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestKey(std::string_view text,
                       const std::set<std::string, std::less<>>& candidates) {
  std::string nearest;
  size_t best = 0;
  for (const std::string& candidate : candidates) {
    size_t distance = EditDistance(text, candidate);
    // Ties keep the earlier candidate in the set's sorted order.
    if (nearest.empty() || distance < best) {
      nearest = candidate;
      best = distance;
    }
  }
  // Two edits in a short word make another word ("port" and "host").
  if (nearest.empty() || best > 2 || 2 * best >= std::min(text.size(), nearest.size())) return {};
  // Reached only when the distance is at most 2 and less than half the shorter word: "hots" is one
  // swap from "host" (2 < 4) and is kept.
  return nearest;
}

std::string DidYouMean(std::string_view suggestion) {
  return suggestion.empty() ? "" : fmt::format("; did you mean '{}'?", suggestion);
}

}  // namespace zendor::config
