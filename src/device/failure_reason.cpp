/*
 * Turns an SNMP read error into an operator-facing sentence that starts from the device's host and
 * port. FailureReason tries its cases in a fixed order: timeouts first, then the named usmStats
 * reports from the table, then an SNMPv3 AuthorizationError explained by the security level of the
 * device's requests. Anything else falls back to the raw error text after the address.
 */
#include "device/failure_reason.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "lib/kit/gotext/duration.h"
#include "lib/kit/netaddr/host_port.h"
#include "lib/snmp/client.h"

namespace zendor::device {

namespace {

// The agent's SNMPv3 refusals (usmStats counters) and what usually causes each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kUsmReports = {{
    {"usmStatsUnknownUserNames", "unknown user: check username"},
    {"usmStatsWrongDigests", "wrong digest: wrong authentication password or protocol"},
    {"usmStatsUnsupportedSecLevels",
     "unsupported security level: the user has no such authentication or privacy"},
    {"usmStatsNotInTimeWindows", "not in time window: the agent's engine time disagrees"},
    {"usmStatsDecryptionErrors", "decryption error: wrong privacy password or protocol"},
    {"usmStatsUnknownEngineIDs", "unknown engine id"},
}};

// The security level the device's v3 requests are sent at.
std::string_view SecurityLevel(const config::Device& device) {
  // The level comes from the client's message flags: 3 gives authPriv, 1 gives authNoPriv, and
  // anything else gives noAuthNoPriv. That last case includes a missing client or a missing
  // security block.
  auto client = device.SnmpClientConfig();
  const std::uint8_t flags = client && client->Security ? client->Security->MessageFlags() : 0;
  if (flags == 3) return "authPriv";
  return flags == 1 ? "authNoPriv" : "noAuthNoPriv";
}

// An agent answers a request below the level that the user's access rule
// asks for with authorizationError, which names neither the level nor the
// rule.
std::string AuthorizationMeaning(const config::Device& device) {
  // At authPriv the level cannot be the cause, so the access rule or view is blamed; below it, the
  // text points to authPriv and the privacy block.
  const std::string_view level = SecurityLevel(device);
  if (level == "authPriv") {
    return "not authorized at security level authPriv: the user's access rule or view allows "
           "no such read";
  }
  return fmt::format("not authorized at security level {}: the user's access rule may ask for "
                     "authPriv, which needs `privacy` beside `authentication`",
                     level);
}

}  // namespace

std::string FailureReason(const kit::errors::Error& err, const config::Device& device) {
  // A device with no Snmp block is described with default settings, so a port, timeout and retry
  // count still print.
  const config::Snmp snmp = device.Config.Snmp.value_or(config::Snmp{});
  // JoinHostPort brackets an IPv6 host: host ::1 with port 161 gives [::1]:161.
  const std::string address = kit::netaddr::JoinHostPort(device.Host, std::to_string(snmp.Port));
  const std::string& text = err.Message();
  // A timeout is recognised by error type or, failing that, by the words in the message. With a 2s
  // timeout and 1 retry this prints "(timeout 2s, 1 retry)". Under v3 it suspects the privacy
  // password instead of the community.
  if (kit::errors::As<snmplib::TimeoutError>(err) || text.find("request timeout") != std::string::npos) {
    const bool v3 = snmp.Version == config::Version::V3;
    return fmt::format("no response from {} (timeout {}, {} {}): {}", address,
                       kit::gotext::FormatDuration(snmp.Timeout), snmp.Retries,
                       snmp.Retries == 1 ? "retry" : "retries",
                       v3 ? "wrong privacy password or agent down?"
                          : "wrong community or agent down?");
  }
  // Reports are matched by name anywhere in the message, in table order, so the first listed one
  // present wins. The SNMP version is not checked here.
  for (const auto& [name, meaning] : kUsmReports) {
    if (text.find(name) != std::string::npos) {
      return fmt::format("SNMPv3 refused by {}: {} ({})", address, meaning, name);
    }
  }
  // Only SNMPv3 gets the level-based explanation; under another version the same text takes the
  // generic form below.
  if (snmp.Version == config::Version::V3 && text.find("AuthorizationError") != std::string::npos) {
    return fmt::format("SNMPv3 refused by {}: {} (AuthorizationError)", address,
                       AuthorizationMeaning(device));
  }
  return fmt::format("SNMP request to {} failed: {}", address, text);
}

}  // namespace zendor::device
