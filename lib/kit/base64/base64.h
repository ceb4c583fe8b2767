#pragma once

#include <string>
#include <string_view>

namespace zendor::kit::base64 {

// Standard Base64 (RFC 4648 alphabet) with padding.
std::string Encode(std::string_view bytes);

}  // namespace zendor::kit::base64
