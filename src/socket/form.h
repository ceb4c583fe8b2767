#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "socket/exchange.h"

namespace zendor::socket {

// The first value of name in an URL-encoded form body (POST, PUT and PATCH
// with that content type), else in the query; nullopt when neither has it.
std::optional<std::string> FormValue(const Request& request, std::string_view name);

// Percent-decoding with "+" as a blank; nullopt on a bad escape.
std::optional<std::string> UnescapeQuery(std::string_view text);
// Percent-decoding of a URL path; nullopt on a bad escape.
std::optional<std::string> UnescapePath(std::string_view text);

}  // namespace zendor::socket
