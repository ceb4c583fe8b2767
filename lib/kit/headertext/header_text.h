#pragma once

#include <string_view>

// Which values a request head can carry. Settings are checked where they are
// read, and the code that builds a head checks again, so that a value that
// slipped through fails its own request instead of breaking the head or, in
// gRPC, ending the process.
namespace zendor::kit::headertext {

// No control character: a line break would end the head early or add a
// header of its own; TAB is refused too, as a value never needs one.
bool FitsHttpHeader(std::string_view value);

// Printable ASCII only (0x20 to 0x7E): gRPC aborts the process on any other
// byte in the value of a text (not "-bin") key.
bool FitsGrpcMetadata(std::string_view value);

}  // namespace zendor::kit::headertext
