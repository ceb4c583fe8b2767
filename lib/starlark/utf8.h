// UTF-8 helpers shared by the lexer and the string built-ins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace starlark {

// Appends the UTF-8 encoding of code point r.
void AppendUtf8(std::string& out, uint32_t r);

// Decodes the code point at s[i]; sets size to the bytes consumed (1 for an invalid byte,
// which decodes as U+FFFD).
uint32_t DecodeUtf8(std::string_view s, size_t i, size_t& size);

// s with each invalid UTF-8 byte replaced by the encoding of U+FFFD.
std::string ValidUtf8(std::string_view s);

}  // namespace starlark
