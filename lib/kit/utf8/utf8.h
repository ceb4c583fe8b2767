#pragma once

#include <cstddef>
#include <string_view>

namespace zendor::kit::utf8 {

// The length of the valid UTF-8 sequence that starts at text[i] (1 for
// ASCII), its code point in *code_point; 0 when the bytes there are not one
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t SequenceAt(std::string_view text, std::size_t i, char32_t* code_point);

}  // namespace zendor::kit::utf8
