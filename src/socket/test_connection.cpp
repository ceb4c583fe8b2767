/*
 * Checks and runs one SNMP connection test. DecodeTestConnectionRequest reads the JSON body into a
 * request. TestConnectionCoreLogic validates its fields in a fixed order, turning each refusal
 * into a 400 result, then configures an snmplib client, connects and fetches sysObjectID.0 once.
 * Any outcome of contacting the device is a 200 result with success false or true.
 * TestConnectionResponseJson renders a result's flag and message as the response body.
 */
#include "socket/test_connection.h"

#include <nlohmann/json.hpp>

#include "config/ranges.h"
#include "config/snmp_settings.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/task.h"
#include "lib/snmp/client.h"
#include "socket/json_fields.h"

namespace zendor::socket {

namespace errors = kit::errors;
using kit::runtime::Task;

namespace {

// Applies when the request's timeout text is empty.
constexpr auto kDefaultTimeout = std::chrono::seconds(5);
// The OID is asked for without a leading dot; replies name it with one, which Judge compares.
const std::string kSysObjectId = "1.3.6.1.2.1.1.2.0";

// Refusals of the request itself carry 400. A device that cannot be reached or answers badly still
// gives 200 with success false.
TestConnectionResult BadRequest(std::string message) { return {false, std::move(message), 400}; }
TestConnectionResult Failed(std::string message) { return {false, std::move(message), 200}; }

// The v3 security settings of the request, or the answer that refuses it.
std::variant<snmplib::UsmParameters, TestConnectionResult> UsmOf(const TestConnectionRequest& r,
                                                                 std::uint8_t& flags) {
  // The checks run in order, so the first one that fails supplies the message: username, auth
  // protocol name, privacy protocol name, privacy without auth, then passphrases. A passphrase
  // must be present exactly when its protocol is in use, so auth SHA with "p" and privacy none
  // with "q" fails the last check.
  if (r.username.empty()) return BadRequest("Missing required username for SNMPv3.");
  auto auth = config::AuthProtocolToClient(r.auth_protocol);
  if (!auth) return BadRequest(auth.error().Message());
  auto priv = config::PrivacyProtocolToClient(r.priv_protocol);
  if (!priv) return BadRequest(priv.error().Message());
  bool has_auth = *auth != snmplib::AuthProtocol::NoAuth;
  bool has_priv = *priv != snmplib::PrivProtocol::NoPriv;
  if (!has_auth && has_priv) return BadRequest("Cannot have Privacy without Authentication.");
  if (has_auth != !r.auth_passphrase.empty() || has_priv != !r.priv_passphrase.empty()) {
    return BadRequest("One or more required passphrases/protocols are missing for SNMPv3.");
  }
  // These are the msgFlags bits: 1 for authentication and 2 for privacy, so authPriv gives 3,
  // authNoPriv gives 1 and noAuthNoPriv gives 0.
  flags = has_priv ? 3 : has_auth ? 1 : 0;
  return snmplib::UsmParameters{r.username, *auth, r.auth_passphrase, *priv, r.priv_passphrase};
}

// An error status takes precedence over an empty varbind list. Even a success is overturned when
// the first varbind names another OID. The value itself is never looked at, so a no-such-object
// answer under the right name counts as connected.
TestConnectionResult Judge(const snmplib::Pdu& pdu) {
  TestConnectionResult result;
  if (pdu.ErrorStatus != 0) {
    result.message = "SNMP GET returned an error: " + snmplib::ErrorStatusName(pdu.ErrorStatus);
  } else if (pdu.Variables.empty()) {
    result.message = "SNMP GET returned no data.";
  } else {
    result.success = true;
    result.message = "Successfully connected to SNMP device.";
  }
  if (!pdu.Variables.empty() && pdu.Variables.front().Name != "." + kSysObjectId) {
    result.success = false;
    result.message = "SNMP GET returned unexpected OID: " + pdu.Variables.front().Name;
  }
  return result;
}

}  // namespace

errors::Result<TestConnectionRequest> DecodeTestConnectionRequest(const std::string& json) {
  TestConnectionRequest r;
  // Each field is read into its target. Absent or null fields keep the default; the tests show a
  // null priv_protocol staying empty. A type mismatch is held until Err returns it.
  JsonFields fields(json);
  fields.Text("snmp_ip", r.snmp_ip);
  fields.Text("version", r.version);
  fields.Text("community", r.community);
  fields.Integer("port", r.port);
  fields.Text("timeout", r.timeout);
  fields.Text("username", r.username);
  fields.Text("auth_protocol", r.auth_protocol);
  fields.Text("auth_passphrase", r.auth_passphrase);
  fields.Text("priv_protocol", r.priv_protocol);
  fields.Text("priv_passphrase", r.priv_passphrase);
  if (auto err = fields.Err()) return tl::unexpected(err);
  // Keys that were never read, such as "extra", only cause a warning under this label.
  fields.WarnNotRead("test-connection");
  return r;
}

Task<TestConnectionResult> TestConnectionCoreLogic(kit::runtime::BlockingPool& lookups,
                                                   kit::runtime::Context ctx,
                                                   TestConnectionRequest r,
                                                   const kit::runtime::Clock& clock) {
  // port < 1 catches both an absent port (0) and a negative one.
  if (r.snmp_ip.empty() || r.version.empty() || r.port < 1) {
    co_return BadRequest("Invalid request parameters.");
  }
  // Version 3 skips this check and never uses the community.
  if ((r.version == "1" || r.version == "2c") && r.community.empty()) {
    co_return BadRequest("Missing required community string.");
  }
  std::chrono::nanoseconds timeout = kDefaultTimeout;
  if (!r.timeout.empty()) {
    // Duration text such as "2s" or "200ms" is accepted. A bare "5" has no unit and fails to
    // parse. A parsed value outside kRequestTimeout (10ms to 1h in the tests) is refused too.
    auto parsed = kit::gotext::ParseDuration(r.timeout);
    if (!parsed) co_return BadRequest("Invalid timeout value: " + parsed.error().Message());
    if (auto err = config::CheckRange("timeout", *parsed, config::ranges::kRequestTimeout)) {
      co_return BadRequest("Invalid timeout value: " + err.Message());
    }
    timeout = *parsed;
  }
  snmplib::Version version;
  // The version text must match exactly, so "2" and "2C" are refused.
  if (r.version == "1") {
    version = snmplib::Version::V1;
  } else if (r.version == "2c") {
    version = snmplib::Version::V2c;
  } else if (r.version == "3") {
    version = snmplib::Version::V3;
  } else {
    co_return BadRequest("Unsupported SNMP version: " + r.version);
  }

  snmplib::Client client(lookups, ctx, clock);
  client.Target = r.snmp_ip;
  client.Port = static_cast<std::uint16_t>(r.port);
  client.Timeout = timeout;
  // With zero retries, a silent device costs exactly one timeout.
  client.Retries = 0;
  client.Transport = "udp";
  client.Version = version;
  if (version == snmplib::Version::V3) {
    // UsmOf writes MsgFlags straight into the client and returns either the USM parameters or the
    // refusal to give back.
    auto usm = UsmOf(r, client.MsgFlags);
    if (auto* refused = std::get_if<TestConnectionResult>(&usm)) co_return *refused;
    client.SecurityParameters = std::get<snmplib::UsmParameters>(std::move(usm));
  } else {
    client.Community = r.community;
  }

  // An unresolvable host name fails here.
  auto connect = client.Connect();
  errors::Error err = co_await std::move(connect);
  if (err) co_return Failed("Failed to connect to SNMP device: " + err.Message());
  // A device that never answers fails here once the timeout passes.
  auto get = client.Get({kSysObjectId});
  errors::Result<snmplib::Pdu> pdu = co_await std::move(get);
  if (!pdu) co_return Failed("Failed to perform SNMP GET: " + pdu.error().Message());
  co_return Judge(*pdu);
}

std::string TestConnectionResponseJson(bool success, const std::string& message) {
  nlohmann::ordered_json body;
  body["success"] = success;
  body["message"] = message;
  // The body is dumped with no indentation. ordered_json keeps success before message. The replace
  // handler turns invalid UTF-8 in the message into U+FFFD instead of throwing.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace zendor::socket
