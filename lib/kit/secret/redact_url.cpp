/*
 * Masks the query and the user information in a copy of a URL, leaving scheme, host, port, path
 * and fragment as they were.
 */
#include "lib/kit/secret/redact_url.h"

namespace zendor::kit::secret {

std::string RedactURL(std::string_view url) {
  std::string text(url);
  const auto scheme_end = text.find("://");
  const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto query = text.find_first_of("?#", authority);
  if (query != std::string::npos && text[query] == '?') {
    const auto fragment = text.find('#', query);
    text.replace(query + 1, (fragment == std::string::npos ? text.size() : fragment) - query - 1,
                 "REDACTED");
  }
  const auto authority_end = text.find_first_of("/?#", authority);
  // rfind from the end of the authority takes the last '@', so "a@b:pw@host" masks all of
  // "a@b:pw"; at >= authority ignores an '@' before it.
  const auto at = text.rfind('@', authority_end == std::string::npos ? text.size() : authority_end);
  if (at != std::string::npos && at >= authority) {
    text.replace(authority, at - authority, "REDACTED");
  }
  return text;
}

}  // namespace zendor::kit::secret
