/*
 * Works out curl's proxy settings from the environment through kit::env. Of each pair of names the
 * upper-case one is tried first, and an empty value counts as unset.
 */
#include "capability/hostmap/proxy.h"

#include <initializer_list>

#include "lib/kit/env/env.h"

namespace zendor::capability::hostmap {
namespace {

std::string FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = kit::env::Get(name).value_or("");
    if (!value.empty()) return value;
  }
  return "";
}

bool IsHTTPS(std::string_view url) {
  constexpr std::string_view kScheme = "https:";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    // OR with 0x20 lower-cases ASCII letters and leaves ':' unchanged, so "HTTPS:" and "Https:"
    // also count as https.
    if ((url[i] | 0x20) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

ProxySettings ProxyForURL(std::string_view url) {
  return {IsHTTPS(url) ? FirstSet({"HTTPS_PROXY", "https_proxy"})
                       : FirstSet({"HTTP_PROXY", "http_proxy"}),
          FirstSet({"NO_PROXY", "no_proxy"})};
}

bool ProxyConfigured() {
  return !FirstSet({"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}).empty();
}

}  // namespace zendor::capability::hostmap
