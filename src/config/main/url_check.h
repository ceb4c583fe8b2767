#pragma once

#include <string>
#include <string_view>

namespace zendor::config {

// Why url cannot be sent to as an http:// or https:// URL with a host, or
// empty when it can. The reason never quotes url, which may hold credentials.
std::string HttpURLFault(std::string_view url);

// Whether url, which HttpURLFault accepts, has a path other than "/".
bool HasPath(std::string_view url);

// Whether url, which HttpURLFault accepts, has a query or a fragment.
bool HasQueryOrFragment(std::string_view url);

}  // namespace zendor::config
