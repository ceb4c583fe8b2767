#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/enabled.h"
#include "config/field_decode.h"
#include "config/field_list.h"
#include "config/snmp_client/config.h"
#include "config/snmp_options.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/secret/secret.h"
#include "lib/snmp/types.h"
#include "lib/snmp/usm_keys.h"

namespace zendor::config {

// The SNMP version as written in settings; 0 is unset.
enum class Version : int { Unset = 0, V1 = 1, V2c = 2, V3 = 3 };

// "udp" or "tcp"; empty is unset.
struct Transport {
  std::string Name;

  bool operator==(const Transport&) const = default;
};

// "v1", "v2c" or "v3" in any letter case; else "unknown SNMP version <name>".
kit::errors::Result<Version> SnmpVersion(std::string_view name);
// A JSON string read with SnmpVersion; another JSON type fails with
// "json: cannot read <type> as an SNMP version".
kit::errors::Result<Version> VersionFromJson(const nlohmann::json& value);
// The version number of the message header: 1, 2, 3 give 0, 1, 3. Any other
// version stops the process.
snmplib::Version VersionToClient(Version version);
// The table's lower-case name; else "invalid transport: <name>".
kit::errors::Result<std::string> TransportToClient(std::string_view name);
// "none", "md5", "sha", "sha224", "sha256", "sha384", "sha512" in any letter
// case; else "invalid authentication protocol: <name>".
kit::errors::Result<snmplib::AuthProtocol> AuthProtocolToClient(std::string_view name);
// "none", "des", "aes", "aes192", "aes256", "aes192c", "aes256c" in any
// letter case; else "invalid privacy protocol: <name>".
kit::errors::Result<snmplib::PrivProtocol> PrivacyProtocolToClient(std::string_view name);

// The records of the documents are the client's own; protocol 0 is unset
// and counts as none.
using Authentication = config::snmp_client::AuthenticationSettings;
using Privacy = config::snmp_client::PrivacySettings;

// How one device is polled over SNMP. Zero means unset in every field; after
// the settings merge every optional part is present, possibly empty.
struct Snmp {
  config::Version Version = config::Version::Unset;
  uint16_t Port = 0;
  config::Transport Transport;
  std::chrono::nanoseconds Timeout{0};
  int Retries = 0;
  // Requests the device's SNMP pool runs at once.
  int Workers = 0;
  std::optional<kit::secret::Secret> Community;
  std::optional<kit::secret::Secret> Username;
  std::optional<config::Authentication> Authentication;
  std::optional<config::Privacy> Privacy;
  std::optional<kit::secret::Secret> ContextName;
  // Names the credential set in logs and discovery results.
  std::string CredentialName;
  int MaxOids = 0;
  uint32_t MaxRepetitions = 0;
  int NonRepeaters = 0;
  config::Enabled Enabled = config::Enabled::Unset;

  bool operator==(const Snmp&) const = default;

  bool IsEnabled() const { return Enabled == config::Enabled::True; }
  snmplib::Version ClientSNMPVersion() const { return VersionToClient(Version); }
  // "missing SNMP username" without a username part. Authentication and
  // privacy are included when present with a protocol other than unset or
  // none.
  kit::errors::Result<config::snmp_client::Security> Security() const;
  // A non-empty community, or a security record that can be made.
  bool HasCredentials() const;
  // Privacy with a protocol other than unset or none, and no such
  // authentication: the engine then sends requests with neither.
  bool PrivacyWithoutAuthentication() const;
  // "device", the name, "maxOids", "workers", "maxRepetitions", "retries"
  // and "timeout" (duration text), keys and values alternating.
  std::vector<std::string> ToLogFields(std::string_view device) const;
};

// The block with the record's non-empty values over it, or the block itself
// without a record. Errors: "unknown SNMP version: <version>" and the
// protocol tables' errors; a record's authentication or privacy is read only
// when it carries a password. The block is never changed.
kit::errors::Result<Snmp> CloneSnmpSettingsWithSnmpOptions(const Snmp& block,
                                                          const SNMPOptions* record);

template <>
struct FieldDecoder<Version> {
  // "invalid version: <kind>" for another node than a scalar.
  static kit::errors::Error Decode(const YamlNode& node, Version& out);
};
template <>
struct FieldDecoder<Transport> {
  static kit::errors::Error Decode(const YamlNode& node, Transport& out);
};
template <>
struct FieldDecoder<snmplib::AuthProtocol> {
  static kit::errors::Error Decode(const YamlNode& node, snmplib::AuthProtocol& out);
};
template <>
struct FieldDecoder<snmplib::PrivProtocol> {
  static kit::errors::Error Decode(const YamlNode& node, snmplib::PrivProtocol& out);
};

template <>
struct Fields<Authentication> {
  static constexpr std::string_view name = "authentication";
  static constexpr auto list = std::tuple{
      FieldOf<Authentication, snmplib::AuthProtocol>{"protocol", &Authentication::Protocol},
      FieldOf<Authentication, kit::secret::Secret>{"password", &Authentication::Password}};
};

template <>
struct Fields<Privacy> {
  static constexpr std::string_view name = "privacy";
  static constexpr auto list = std::tuple{
      FieldOf<Privacy, snmplib::PrivProtocol>{"protocol", &Privacy::Protocol},
      FieldOf<Privacy, kit::secret::Secret>{"password", &Privacy::Password}};
};

template <>
struct Fields<Snmp> {
  using Secret = kit::secret::Secret;
  static constexpr std::string_view name = "snmp";
  static constexpr auto list = std::tuple{
      FieldOf<Snmp, Version>{"version", &Snmp::Version},
      FieldOf<Snmp, uint16_t>{"port", &Snmp::Port},
      FieldOf<Snmp, Transport>{"transport", &Snmp::Transport},
      FieldOf<Snmp, std::chrono::nanoseconds>{"timeout", &Snmp::Timeout, &ranges::kSnmpTimeout},
      FieldOf<Snmp, int>{"retries", &Snmp::Retries, &ranges::kSnmpRetries},
      FieldOf<Snmp, int>{"workers", &Snmp::Workers, &ranges::kSnmpWorkers},
      FieldOf<Snmp, std::optional<Secret>>{"community", &Snmp::Community},
      FieldOf<Snmp, std::optional<Secret>>{"username", &Snmp::Username},
      FieldOf<Snmp, std::optional<Authentication>>{"authentication", &Snmp::Authentication},
      FieldOf<Snmp, std::optional<Privacy>>{"privacy", &Snmp::Privacy},
      FieldOf<Snmp, std::optional<Secret>>{"contextName", &Snmp::ContextName},
      FieldOf<Snmp, std::string>{"credentialname", &Snmp::CredentialName},
      FieldOf<Snmp, int>{"maxOids", &Snmp::MaxOids, &ranges::kSnmpMaxOids},
      FieldOf<Snmp, uint32_t>{"maxRepetitions", &Snmp::MaxRepetitions,
                              &ranges::kSnmpMaxRepetitions},
      FieldOf<Snmp, int>{"nonRepeaters", &Snmp::NonRepeaters, &ranges::kSnmpNonRepeaters},
      FieldOf<Snmp, Enabled>{"enabled", &Snmp::Enabled}};
};

}  // namespace zendor::config
