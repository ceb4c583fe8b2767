#pragma once

#include <string>
#include <string_view>

namespace zendor::convert {

// The text read as UTF-8 with each invalid byte replaced by U+FFFD, keeping
// only graphic characters (general categories L, M, N, P, S, Zs) and Unicode
// white space.
std::string StripNonPrinting(std::string_view text);

}  // namespace zendor::convert
