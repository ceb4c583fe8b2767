#pragma once

#include <string>
#include <string_view>

namespace zendor::capability::hostmap {

// The proxy settings of the standard variables, read from the locked
// environment; of each pair the upper-case name wins, and an empty value
// counts as unset.
struct ProxySettings {
  std::string Proxy;    // HTTPS_PROXY for an https URL, HTTP_PROXY otherwise; empty: none
  std::string NoProxy;  // NO_PROXY
};

ProxySettings ProxyForURL(std::string_view url);

// Whether HTTPS_PROXY or HTTP_PROXY (either case) is set.
bool ProxyConfigured();

}  // namespace zendor::capability::hostmap
