#pragma once

#include <string>
#include <string_view>

namespace zendor::kit::gotext {

// The text in double quotes as "%q" prints it: '"' and '\' backslashed;
// \a \b \f \n \r \t \v; other non-printable characters as \xHH (below U+0020
// and U+007F), \uHHHH or \UHHHHHHHH; each byte of invalid UTF-8 as \xHH.
// Printable means a letter, mark, number, punctuation, symbol or U+0020.
std::string Quote(std::string_view text);

}  // namespace zendor::kit::gotext
