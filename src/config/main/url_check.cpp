#include "config/main/url_check.h"

#include <algorithm>

#include <curl/curl.h>

namespace zendor::config {

namespace {

// Reads the part of url into out as curl's parser reads it: the write client
// hands the URL to curl, so curl's parser is the judge.
CURLUcode Part(std::string_view url, CURLUPart which, std::string& out) {
  CURLU* parsed = curl_url();
  CURLUcode code = curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0);
  char* text = nullptr;
  if (code == CURLUE_OK) code = curl_url_get(parsed, which, &text, 0);
  if (code == CURLUE_OK) {
    out = text;
    curl_free(text);
  }
  curl_url_cleanup(parsed);
  return code;
}

}  // namespace

std::string HttpURLFault(std::string_view url) {
  // curl blames a space, a TAB or a no-break space on the part it lands in,
  // often the port ("Port number was not a decimal number"), which sends one
  // looking elsewhere.
  if (url.find(' ') != std::string_view::npos) {
    return "the URL holds a space (write one that belongs there as %20)";
  }
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return "the URL holds a control character, such as a TAB or a line break";
  }
  if (url.find("\xc2\xa0") != std::string_view::npos) {
    return "the URL holds a no-break space (write one that belongs there as %C2%A0)";
  }
  std::string scheme;
  if (CURLUcode code = Part(url, CURLUPART_SCHEME, scheme); code != CURLUE_OK) {
    return curl_url_strerror(code);
  }
  if (scheme != "http" && scheme != "https") return "the scheme is not http or https";
  return {};
}

bool HasPath(std::string_view url) {
  std::string path;
  return Part(url, CURLUPART_PATH, path) == CURLUE_OK && !path.empty() && path != "/";
}

bool HasQueryOrFragment(std::string_view url) {
  std::string part;
  return Part(url, CURLUPART_QUERY, part) == CURLUE_OK ||
         Part(url, CURLUPART_FRAGMENT, part) == CURLUE_OK;
}

}  // namespace zendor::config
