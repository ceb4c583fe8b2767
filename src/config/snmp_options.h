#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zendor::config {

// The credentials that the host agent sends with a remote SNMP operation;
// only the fields read here.
struct SNMPOptions {
  struct Auth {
    std::string Password;
    std::string AuthenticationType;
  };
  struct Priv {
    std::string Password;
    std::string PrivacyType;
  };

  std::string Version;
  std::string Community;
  std::string Username;
  std::optional<Auth> Authentication;
  std::optional<Priv> Privacy;
  uint32_t Port = 0;
  std::string ContextName;
};

}  // namespace zendor::config
