#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/kit/secret/secret.h"
#include "lib/snmp/types.h"
#include "lib/snmp/usm_keys.h"

// What one SNMP client connection is made from. Credentials stay secrets up
// to the code that puts them on the wire.
namespace zendor::config {

struct SnmpAuthentication {
  snmplib::AuthProtocol Protocol = snmplib::AuthProtocol::NoAuth;
  kit::secret::Secret Password;

  bool operator==(const SnmpAuthentication&) const = default;
};

struct SnmpPrivacy {
  snmplib::PrivProtocol Protocol = snmplib::PrivProtocol::NoPriv;
  kit::secret::Secret Password;

  bool operator==(const SnmpPrivacy&) const = default;
};

// SNMPv3 security: the security level follows from which parts are present
// (neither, authentication alone, or both).
struct SnmpSecurity {
  std::string Username;
  std::optional<SnmpAuthentication> Authentication;
  std::optional<SnmpPrivacy> Privacy;
  std::string ContextName;

  bool operator==(const SnmpSecurity&) const = default;
};

struct SnmpClientSettings {
  snmplib::Version Version = snmplib::Version::V2c;
  std::string Host;
  uint16_t Port = 0;
  // "udp" or "tcp".
  std::string Transport;
  // Versions 1 and 2c.
  kit::secret::Secret Community;
  // Version 3.
  std::optional<SnmpSecurity> Security;
  std::chrono::nanoseconds Timeout{0};
  int Retries = 0;
  int Workers = 0;
  int MaxOids = 0;
  uint32_t MaxRepetitions = 0;
  int NonRepeaters = 0;

  bool operator==(const SnmpClientSettings&) const = default;
};

}  // namespace zendor::config
