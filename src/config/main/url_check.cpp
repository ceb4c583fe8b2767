#include "config/main/url_check.h"

#include <curl/curl.h>

namespace zendor::config {

std::string HttpURLFault(std::string_view url) {
  // The write client hands the URL to curl: curl's parser is the judge.
  CURLU* parsed = curl_url();
  CURLUcode code = curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0);
  std::string scheme;
  char* part = nullptr;
  if (code == CURLUE_OK) code = curl_url_get(parsed, CURLUPART_SCHEME, &part, 0);
  if (code == CURLUE_OK) {
    scheme = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  if (code != CURLUE_OK) return curl_url_strerror(code);
  if (scheme != "http" && scheme != "https") return "the scheme is not http or https";
  return {};
}

}  // namespace zendor::config
