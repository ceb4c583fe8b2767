#include "zendor/control_settings.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "config/snmp_settings.h"
#include "zendor/json_block.h"

namespace zendor::zendor {

namespace {

using kit::errors::Error;
using kit::errors::Errorf;
namespace ranges = config::ranges;

Error ReadPing(const Block& b, config::Ping& out) {
  return First({b.Text("Socket", out.Socket), b.Integer("Count", out.Count, ranges::kPingCount),
                b.Duration("Interval", out.Interval, ranges::kPingInterval),
                b.Duration("Timeout", out.Timeout, ranges::kPingTimeout)});
}

Error ReadAuthentication(const Block& b, config::Authentication& out) {
  return First({b.Protocol("Protocol", out.Protocol, config::AuthProtocolToClient, 7),
                b.Secret("Password", out.Password)});
}

Error ReadPrivacy(const Block& b, config::Privacy& out) {
  return First({b.Protocol("Protocol", out.Protocol, config::PrivacyProtocolToClient, 7),
                b.Secret("Password", out.Password)});
}

Error ReadSnmp(const Block& b, config::Snmp& out) {
  if (const nlohmann::json* version = b.Get("Version")) {
    if (Error err = b.Take("Version", config::VersionFromJson(*version), out.Version)) return err;
  }
  if (const nlohmann::json* transport = b.Get("Transport")) {
    if (!transport->is_string()) return b.Wrong(*transport, "Transport");
    auto name = config::TransportToClient(transport->get<std::string>());
    if (Error err = b.Take("Transport", std::move(name), out.Transport.Name)) return err;
  }
  return First(
      {b.Integer("Port", out.Port), b.Duration("Timeout", out.Timeout, ranges::kSnmpTimeout),
       b.Integer("Retries", out.Retries, ranges::kSnmpRetries),
       b.Integer("Workers", out.Workers, ranges::kSnmpWorkers),
       b.Secret("Community", out.Community), b.Secret("Username", out.Username),
       b.Object("Authentication", out.Authentication, ReadAuthentication),
       b.Object("Privacy", out.Privacy, ReadPrivacy), b.Secret("ContextName", out.ContextName),
       b.Text("CredentialName", out.CredentialName),
       b.Integer("MaxOids", out.MaxOids, ranges::kSnmpMaxOids),
       b.Integer("MaxRepetitions", out.MaxRepetitions, ranges::kSnmpMaxRepetitions),
       b.Integer("NonRepeaters", out.NonRepeaters, ranges::kSnmpNonRepeaters),
       b.Enabled("Enabled", out.Enabled)});
}

Error ReadTls(const Block& b, config::TLS& out) {
  return First({b.Text("Certificate", out.Certificate), b.Text("PrivateKey", out.PrivateKey),
                b.Bool("SkipVerify", out.SkipVerify)});
}

Error ReadGnmi(const Block& b, config::Gnmi& out) {
  return First({b.Text("Port", out.Port), b.Text("Username", out.Username),
                b.Secret("Password", out.Password),
                b.Duration("Timeout", out.Timeout, ranges::kGnmiTimeout),
                b.Bool("Insecure", out.Insecure), b.Object("TLS", out.TLS, ReadTls),
                b.Bool("Enabled", out.Enabled)});
}

Error ReadLegacyMetadata(const Block& b, config::LegacyMetadata& out) {
  return First(
      {b.Enabled("Enabled", out.Enabled), b.Enabled("Standalone", out.Standalone),
       b.Duration("PollingInterval", out.PollingInterval, ranges::kMetadataPollingInterval),
       b.Bool("ForceHuawei16BitFix", out.ForceHuawei16BitFix),
       b.Bool("CopyInterfaceMetadataLogical", out.CopyInterfaceMetadataLogical),
       b.Text("InterfaceMetadataComparison", out.InterfaceMetadataComparison)});
}

}  // namespace

Error ReadSettings(const nlohmann::json& value, config::Settings& out) {
  if (!value.is_object()) {
    return Errorf("json: cannot read {} into Config.Config", value.type_name());
  }
  const Block b(value, "Config.Config");
  return First({b.Object("Ping", out.Ping, ReadPing), b.Object("Snmp", out.Snmp, ReadSnmp),
                b.Object("Gnmi", out.Gnmi, ReadGnmi),
                b.Object("LegacyMetadata", out.LegacyMetadata, ReadLegacyMetadata)});
}

}  // namespace zendor::zendor
