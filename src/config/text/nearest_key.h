#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace zendor::config {

// The candidate nearest to text by edits (a swap of neighbours counts as
// one), when close enough to be a likely misspelling; else empty.
std::string NearestKey(std::string_view text, const std::set<std::string, std::less<>>& candidates);

// "; did you mean '<suggestion>'?" to end a message, or empty without a suggestion.
std::string DidYouMean(std::string_view suggestion);

}  // namespace zendor::config
