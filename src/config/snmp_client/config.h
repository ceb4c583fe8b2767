#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/secret/secret.h"
#include "lib/snmp/log_sink.h"
#include "lib/snmp/types.h"
#include "lib/snmp/usm_keys.h"
#include "logger/logger.h"

namespace snmplib {
class Client;
struct UsmParameters;
}  // namespace snmplib

namespace zendor::config::snmp_client {

// A protocol with its password. The configuration reads these records from
// its documents too, where protocol 0 means unset and counts as none.
struct AuthenticationSettings {
  snmplib::AuthProtocol Protocol{};
  kit::secret::Secret Password;

  bool operator==(const AuthenticationSettings&) const = default;
};

struct PrivacySettings {
  snmplib::PrivProtocol Protocol{};
  kit::secret::Secret Password;

  bool operator==(const PrivacySettings&) const = default;
};

// SNMPv3 settings; an absent protocol record means none.
struct Security {
  std::string Username;
  std::optional<AuthenticationSettings> Authentication;
  std::optional<PrivacySettings> Privacy;
  std::string ContextName;

  bool operator==(const Security&) const = default;

  // The user name and each present protocol with its passphrase (privacy
  // also without authentication).
  snmplib::UsmParameters Parameters() const;
  // 3 with both records, 1 with authentication only, else 0.
  std::uint8_t MessageFlags() const;
};

// How to reach one device over SNMP. Security is present whenever Version is
// V3.
struct Config {
  snmplib::Version Version = snmplib::Version::V2c;
  std::string Host;
  std::uint16_t Port = 161;
  std::string Transport;  // "udp" or "tcp", any case
  kit::secret::Secret Community;
  std::optional<config::snmp_client::Security> Security;
  std::string CredentialName;
  std::chrono::nanoseconds Timeout{};
  int Retries = 0;
  int Workers = 0;
  int MaxOids = 0;
  std::uint32_t MaxRepetitions = 0;
  int NonRepeaters = 0;
  logger::Logger Logger;  // of the pool's workers

  // A client with these settings, not yet connected, that looks its host up
  // on lookups, logs through logger at trace level and stops once ctx has ended. SNMPv1 and v2c set
  // only the community; SNMPv3 sets user-based security and leaves the
  // community empty.
  std::unique_ptr<snmplib::Client> MakeSNMPClient(kit::runtime::BlockingPool& lookups,
                                                  kit::runtime::Context ctx,
                                                  const logger::Logger& logger) const;
};

// The engine's log lines as trace lines of logger.
snmplib::LogSink SNMPClientLogAdapter(logger::Logger logger);

}  // namespace zendor::config::snmp_client
