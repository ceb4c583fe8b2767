// Unicode letter classes and case mappings of code points, for the string methods.
#pragma once

#include <cstdint>

namespace starlark {

uint32_t ToUpperRune(uint32_t r);
uint32_t ToLowerRune(uint32_t r);
uint32_t ToTitleRune(uint32_t r);
bool IsUpperRune(uint32_t r);  // titlecase letters are neither upper nor lower
bool IsLowerRune(uint32_t r);
bool IsTitleRune(uint32_t r);
bool IsLetterRune(uint32_t r);
bool IsDigitRune(uint32_t r);
bool IsSpaceRune(uint32_t r);

}  // namespace starlark
