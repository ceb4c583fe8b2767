/*
 * Two byte-by-byte checks. Reading bytes as unsigned char lets bytes from 0x80 up pass the HTTP
 * check but fail the gRPC range. An empty value passes both.
 */
#include "lib/kit/headertext/header_text.h"

#include <algorithm>

namespace zendor::kit::headertext {

bool FitsHttpHeader(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool FitsGrpcMetadata(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace zendor::kit::headertext
