/*
 * Decodes SNMP setting names from YAML and JSON into enums through case-insensitive tables, and
 * derives client-facing values from a merged Snmp block. Each FieldDecoder takes a scalar's text,
 * maps it through one lookup function and passes the result to Assign. Snmp's methods build v3
 * security, report whether credentials exist and list log fields. CloneSnmpSettingsWithSnmpOptions
 * lays the non-empty fields of an agent's SNMPOptions over a copy of a block, checking the
 * version, port and protocol names as it goes.
 */
#include "config/snmp_settings.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/ascii_case.h"
#include "lib/kit/gotext/duration.h"
#include "kit/precond/precond.h"

namespace zendor::config {

namespace errors = kit::errors;
using kit::secret::Secret;

namespace {

// Lowercases name once and compares it with each entry, so entries must be lowercase: "SHA256"
// becomes "sha256" and finds SHA256. It returns a pointer into the table, or null when nothing
// matches, including for empty text.
template <class Code, size_t N>
const Code* Find(const std::array<std::pair<std::string_view, Code>, N>& table,
                 std::string_view name) {
  std::string lower = ToLower(name);
  for (const auto& [entry, code] : table) {
    if (entry == lower) return &code;
  }
  return nullptr;
}

constexpr std::array<std::pair<std::string_view, Version>, 3> kVersions = {{
    {"v1", Version::V1}, {"v2c", Version::V2c}, {"v3", Version::V3}}};

// Each name maps to itself, so the lookup only validates the name and folds its case, turning
// "UDP" into "udp".
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kTransports = {{
    {"tcp", "tcp"}, {"udp", "udp"}}};

// "none" maps explicitly to NoAuth so that it can be written; IsSet treats it like an unset
// protocol.
constexpr std::array<std::pair<std::string_view, snmplib::AuthProtocol>, 7> kAuthProtocols = {{
    {"none", snmplib::AuthProtocol::NoAuth},
    {"md5", snmplib::AuthProtocol::MD5},
    {"sha", snmplib::AuthProtocol::SHA},
    {"sha224", snmplib::AuthProtocol::SHA224},
    {"sha256", snmplib::AuthProtocol::SHA256},
    {"sha384", snmplib::AuthProtocol::SHA384},
    {"sha512", snmplib::AuthProtocol::SHA512}}};

constexpr std::array<std::pair<std::string_view, snmplib::PrivProtocol>, 7> kPrivProtocols = {{
    {"none", snmplib::PrivProtocol::NoPriv},
    {"des", snmplib::PrivProtocol::DES},
    {"aes", snmplib::PrivProtocol::AES},
    {"aes192", snmplib::PrivProtocol::AES192},
    {"aes256", snmplib::PrivProtocol::AES256},
    {"aes192c", snmplib::PrivProtocol::AES192C},
    {"aes256c", snmplib::PrivProtocol::AES256C}}};

// The scalar's text, or "<what>: <kind>" for another node kind.
errors::Result<std::string> ScalarText(const YamlNode& node, std::string_view what) {
  // A mapping or sequence is refused before any lookup.
  if (!node.IsScalar()) {
    return tl::unexpected(errors::Errorf("{}: {}", what, static_cast<int>(node.kind)));
  }
  return node.value;
}

// The value-initialized protocol, which means unset in layered documents, and an explicit none
// both count as not set.
bool IsSet(snmplib::AuthProtocol protocol) {
  return protocol != snmplib::AuthProtocol{} && protocol != snmplib::AuthProtocol::NoAuth;
}

bool IsSet(snmplib::PrivProtocol protocol) {
  return protocol != snmplib::PrivProtocol{} && protocol != snmplib::PrivProtocol::NoPriv;
}

}  // namespace

errors::Result<Version> SnmpVersion(std::string_view name) {
  if (const Version* version = Find(kVersions, name)) return *version;
  return tl::unexpected(errors::Errorf("unknown SNMP version {}", name));
}

errors::Result<Version> VersionFromJson(const nlohmann::json& value) {
  // Only JSON strings are accepted; a number or null gets an error naming its JSON type.
  if (!value.is_string()) {
    return tl::unexpected(
        errors::Errorf("json: cannot read {} as an SNMP version", value.type_name()));
  }
  return SnmpVersion(value.get_ref<const std::string&>());
}

snmplib::Version VersionToClient(Version version) {
  switch (version) {
    case Version::V1: return snmplib::Version::V1;
    case Version::V2c: return snmplib::Version::V2c;
    case Version::V3: return snmplib::Version::V3;
    // Unset, or any value outside the enum, falls through to CheckNoErrf with the
    // unmerged-settings error. V2c is returned if that call comes back.
    case Version::Unset: break;
  }
  kit::precond::CheckNoErrf(errors::New("unmerged SNMP settings"), "unknown SNMP version {}",
                            static_cast<int>(version));
  return snmplib::Version::V2c;
}

errors::Result<std::string> TransportToClient(std::string_view name) {
  if (const std::string_view* transport = Find(kTransports, name)) return std::string(*transport);
  return tl::unexpected(errors::Errorf("invalid transport: {}", name));
}

errors::Result<snmplib::AuthProtocol> AuthProtocolToClient(std::string_view name) {
  if (const snmplib::AuthProtocol* code = Find(kAuthProtocols, name)) return *code;
  return tl::unexpected(errors::Errorf("invalid authentication protocol: {}", name));
}

errors::Result<snmplib::PrivProtocol> PrivacyProtocolToClient(std::string_view name) {
  if (const snmplib::PrivProtocol* code = Find(kPrivProtocols, name)) return *code;
  return tl::unexpected(errors::Errorf("invalid privacy protocol: {}", name));
}

errors::Error FieldDecoder<Version>::Decode(const YamlNode& node, Version& out) {
  auto text = ScalarText(node, "invalid version");
  if (!text) return text.error();
  // The lookup's result, whether the version or its error, is handed to Assign.
  return Assign(SnmpVersion(*text), out);
}

errors::Error FieldDecoder<Transport>::Decode(const YamlNode& node, Transport& out) {
  auto text = ScalarText(node, "invalid transport");
  if (!text) return text.error();
  // Only the transport name is stored, in out.Name.
  return Assign(TransportToClient(*text), out.Name);
}

errors::Error FieldDecoder<snmplib::AuthProtocol>::Decode(const YamlNode& node,
                                                       snmplib::AuthProtocol& out) {
  auto text = ScalarText(node, "invalid authentication protocol");
  if (!text) return text.error();
  return Assign(AuthProtocolToClient(*text), out);
}

errors::Error FieldDecoder<snmplib::PrivProtocol>::Decode(const YamlNode& node,
                                                       snmplib::PrivProtocol& out) {
  auto text = ScalarText(node, "invalid privacy protocol");
  if (!text) return text.error();
  return Assign(PrivacyProtocolToClient(*text), out);
}

errors::Result<config::snmp_client::Security> Snmp::Security() const {
  // With no username there is no v3 security, and HasCredentials then relies on the community
  // alone.
  if (!Username) return tl::unexpected(errors::New("missing SNMP username"));
  config::snmp_client::Security security;
  security.Username = Username->Value();
  if (ContextName) security.ContextName = ContextName->Value();
  // A record whose protocol is unset or none is dropped. A written "none" therefore leaves no
  // record, and MessageFlags omits that level.
  if (Authentication && IsSet(Authentication->Protocol)) {
    security.Authentication = *Authentication;
  }
  if (Privacy && IsSet(Privacy->Protocol)) {
    security.Privacy = *Privacy;
  }
  return security;
}

bool Snmp::PrivacyWithoutAuthentication() const {
  // Security() still copies such a privacy record, and MessageFlags then returns 0 for it.
  return Privacy && IsSet(Privacy->Protocol) && !(Authentication && IsSet(Authentication->Protocol));
}

bool Snmp::HasCredentials() const {
  // A non-empty community or any username is enough; a username with no protocols counts.
  return (Community && !Community->Value().empty()) || Security().has_value();
}

std::vector<std::string> Snmp::ToLogFields(std::string_view device) const {
  // A flat list of alternating keys and values, with the timeout formatted by FormatDuration.
  return {"device",         std::string(device),
          "maxOids",        std::to_string(MaxOids),
          "workers",        std::to_string(Workers),
          "maxRepetitions", std::to_string(MaxRepetitions),
          "retries",        std::to_string(Retries),
          "timeout",        kit::gotext::FormatDuration(Timeout)};
}

errors::Result<Snmp> CloneSnmpSettingsWithSnmpOptions(const Snmp& block,
                                                      const SNMPOptions* record) {
  // A null record returns the block unchanged.
  if (record == nullptr) return block;
  Snmp clone = block;
  // An empty or zero field in the record leaves the block's value, so a record can set a field but
  // never clear it.
  if (!record->Version.empty()) {
    auto version = SnmpVersion(record->Version);
    if (!version) {
      return tl::unexpected(errors::Errorf("unknown SNMP version: {}", record->Version));
    }
    clone.Version = *version;
  }
  // Plain strings from the record are wrapped in Secret, like the settings read from files.
  if (!record->Community.empty()) clone.Community = Secret(record->Community);
  if (!record->Username.empty()) clone.Username = Secret(record->Username);
  if (record->Port != 0) {
    // A port beyond 16 bits would otherwise wrap to another port.
    if (record->Port > UINT16_MAX) {
      return tl::unexpected(errors::Errorf("invalid SNMP port: {}", record->Port));
    }
    clone.Port = static_cast<uint16_t>(record->Port);
  }
  if (!record->ContextName.empty()) clone.ContextName = Secret(record->ContextName);
  // A record is applied only when it has a password. Its type must then name a protocol, so an
  // empty type fails the lookup. Any error returns at once, discarding the fields already changed
  // on clone.
  if (record->Authentication && !record->Authentication->Password.empty()) {
    auto protocol = AuthProtocolToClient(record->Authentication->AuthenticationType);
    if (!protocol) return tl::unexpected(protocol.error());
    clone.Authentication =
        config::Authentication{*protocol, Secret(record->Authentication->Password)};
  }
  if (record->Privacy && !record->Privacy->Password.empty()) {
    auto protocol = PrivacyProtocolToClient(record->Privacy->PrivacyType);
    if (!protocol) return tl::unexpected(protocol.error());
    // Replaces the whole privacy record, protocol and password together.
    clone.Privacy = config::Privacy{*protocol, Secret(record->Privacy->Password)};
  }
  return clone;
}

}  // namespace zendor::config
