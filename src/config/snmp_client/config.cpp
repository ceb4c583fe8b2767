/*
 * Turns one device's SNMP settings into an snmplib::Client and adapts the engine's logging.
 * MakeSNMPClient copies the connection fields and lowercases the transport. For v1 and v2c it then
 * sets only the community; for v3 it sets the user-based security fields from Security, whose
 * Parameters and MessageFlags derive them. SNMPClientLogAdapter joins each engine message and its
 * fields into one trace line.
 */
#include "config/snmp_client/config.h"

#include <algorithm>
#include <cctype>

#include "lib/snmp/client.h"

namespace zendor::config::snmp_client {

// An absent record leaves that protocol and passphrase at their UsmParameters defaults. Privacy is
// copied even without authentication.
snmplib::UsmParameters Security::Parameters() const {
  snmplib::UsmParameters parameters;
  parameters.UserName = Username;
  if (Authentication) {
    parameters.AuthenticationProtocol = Authentication->Protocol;
    parameters.AuthenticationPassphrase = Authentication->Password.Value();
  }
  if (Privacy) {
    parameters.PrivacyProtocol = Privacy->Protocol;
    parameters.PrivacyPassphrase = Privacy->Password.Value();
  }
  return parameters;
}

std::uint8_t Security::MessageFlags() const {
  // Privacy counts only alongside authentication: privacy alone gives 0, as the "priv only" test
  // case shows.
  if (Authentication && Privacy) return 3;
  if (Authentication) return 1;
  return 0;
}

std::unique_ptr<snmplib::Client> Config::MakeSNMPClient(kit::runtime::BlockingPool& lookups,
                                                        kit::runtime::Context ctx,
                                                        const logger::Logger& logger) const {
  auto client = std::make_unique<snmplib::Client>(lookups, std::move(ctx));
  client->Target = Host;
  client->Port = Port;
  client->Transport = Transport;
  // "TCP" becomes "tcp". The unsigned char parameter keeps tolower defined for bytes above 127.
  std::transform(client->Transport.begin(), client->Transport.end(), client->Transport.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  client->Version = Version;
  client->Timeout = Timeout;
  client->Retries = Retries;
  client->MaxOids = MaxOids;
  client->MaxRepetitions = MaxRepetitions;
  client->NonRepeaters = NonRepeaters;
  client->Logger = SNMPClientLogAdapter(logger);
  // Below v3, Security is ignored, so the flags stay 0 and the user name stays empty.
  if (Version != snmplib::Version::V3) {
    client->Community = Community.Value();
    return client;
  }
  // The engine's only security model is the user-based one.
  if (Security) {
    // A v3 config without Security keeps the client's default security fields and an empty
    // community.
    client->SecurityParameters = Security->Parameters();
    client->MsgFlags = Security->MessageFlags();
    client->ContextName = Security->ContextName;
  }
  return client;
}

snmplib::LogSink SNMPClientLogAdapter(logger::Logger logger) {
  // The logger is moved into the closure, so the sink keeps its own copy.
  return [logger = std::move(logger)](std::string_view message,
                                      std::span<const snmplib::LogField> fields) {
    // With no fields, the message is logged as is, without building a string.
    if (fields.empty()) {
      logger.Trace(message);
      return;
    }
    // The message "sent" with fields req=1 and oid=x becomes "sent req=1 oid=x".
    std::string text(message);
    for (const snmplib::LogField& field : fields) {
      text += ' ';
      text += field.Key;
      text += '=';
      text += field.Value;
    }
    logger.Trace(text);
  };
}

}  // namespace zendor::config::snmp_client
