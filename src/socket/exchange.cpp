/*
 * Gives Request a header lookup that ignores letter case, and builds plain-text error responses
 * that handlers can return as they are.
 */
#include "socket/exchange.h"

#include <strings.h>

namespace zendor::socket {

std::string Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Comparing lengths first stops strncasecmp, which reads only name.size() bytes, from matching
    // a longer key by its prefix.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return "";
}

Response TextError(int status, std::string_view text) {
  Response response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"X-Content-Type-Options", "nosniff"}};
  response.body = std::string(text) + "\n";
  return response;
}

}  // namespace zendor::socket
