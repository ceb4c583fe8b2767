/*
 * Decodes the text one UTF-8 sequence at a time and re-encodes only the code points that
 * IsGraphicOrSpace accepts, judged by ICU general category or by Unicode white space.
 */
#include "convert/strip.h"

#include <unicode/uchar.h>

#include "lib/starlark/utf8.h"

namespace zendor::convert {
namespace {

bool IsGraphicOrSpace(std::uint32_t c) {
  const auto graphic = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK |
                       U_GC_ZS_MASK;
  const auto code_point = static_cast<UChar32>(c);
  return (U_GET_GC_MASK(code_point) & graphic) != 0 || u_isUWhiteSpace(code_point);
}

}  // namespace

std::string StripNonPrinting(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0, size = 0; i < text.size(); i += size) {
    // DecodeUtf8 sets size to the number of bytes consumed, which advances i.
    const std::uint32_t c = starlark::DecodeUtf8(text, i, size);
    if (IsGraphicOrSpace(c)) starlark::AppendUtf8(out, c);
  }
  return out;
}

}  // namespace zendor::convert
