#pragma once

#include <string>
#include <string_view>

namespace zendor::kit::secret {

// url with its user information and query replaced by "REDACTED", for logs.
std::string RedactURL(std::string_view url);

}  // namespace zendor::kit::secret
