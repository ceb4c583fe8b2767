/*
 * Checks decoded configuration values that are sent as HTTP headers or gRPC metadata, and places
 * each error at the YAML node where the setting was written. Influx and tarvix export credentials
 * and header values go through CheckSentValue with the HTTP carrier. Influx header names are
 * checked against the token characters and against names the write client sets itself. Control
 * endpoint and agent values use the gRPC metadata carrier. Every check returns the first error it
 * finds, or an empty error.
 */
#include "config/main/header_checks.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/ascii_case.h"
#include "config/sent_value.h"
#include "config/yaml/yaml_error.h"
#include "lib/kit/gotext/quote.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// RFC 9110 tchar.
bool IsTokenChar(unsigned char c) {
  // The caller passes the byte as unsigned char, which std::isalnum needs for bytes above 0x7f.
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

// token: whether the InfluxDB token is set, which the client sends as its
// own Authorization.
errors::Error CheckHeaderName(std::string_view what, const YamlNode& key, bool token) {
  const std::string& name = key.value;
  // An empty name, or any byte outside the token set such as a space, colon, CR or LF, is refused
  // at the key's position. For example, "X Api" fails on its space.
  if (name.empty() || !std::all_of(name.begin(), name.end(),
                                   [](unsigned char c) { return IsTokenChar(c); })) {
    return NodeErrorf(key,
                      "{}: {} is not a header name (letters, digits and !#$%&'*+-.^_`|~ only)",
                      what, kit::gotext::Quote(name));
  }
  // Names compare in lower case, so HOST, Host and host are all caught.
  const std::string lower = ToLower(name);
  if (lower == "content-length" || lower == "transfer-encoding") {
    return NodeErrorf(key,
                      "{}: {} frames the request, which the write client does itself; it "
                      "cannot be configured",
                      what, name);
  }
  // A configured header replaces the client's own of the name.
  if (lower == "content-type" || lower == "content-encoding" || lower == "host") {
    return NodeErrorf(key,
                      "{}: {} describes the request the write client makes (a gzip body of "
                      "line protocol to the endpoint's host); it cannot be configured",
                      what, name);
  }
  // Authorization is refused only beside a token; without one, a configured Authorization header
  // loads.
  if (lower == "authorization" && token) {
    return NodeErrorf(key,
                      "{}: {} would replace the one the token makes; give either the token or "
                      "this header",
                      what, name);
  }
  return {};
}

// Checks the value of key under section, when it is written there.
errors::Error CheckKey(const YamlNode* section, std::string_view what, std::string_view key,
                       std::string_view value, Carrier carrier = Carrier::kHttpHeader) {
  const YamlNode* node = section ? MappingValue(*section, key) : nullptr;
  // An absent section or key means nothing was written there, so there is nothing to check.
  if (node == nullptr) return {};
  return CheckSentValue(what, *node, value, carrier);
}

errors::Error CheckInfluxHeaders(const YamlNode& influx, const Influx& decoded) {
  // The token is checked whether or not any headers are given.
  if (auto err = CheckKey(&influx, "export influx token", "token", decoded.Token.Value())) {
    return err;
  }
  const YamlNode* headers = MappingValue(influx, "headers");
  // When headers are absent or not a mapping, this function finds no header entries to check.
  if (headers == nullptr || !headers->IsMapping()) return {};
  // Keys and values alternate in content, so i steps by two, and i + 1 < size skips a trailing key
  // that has no value.
  for (size_t i = 0; i + 1 < headers->content.size(); i += 2) {
    const YamlNode& key = *headers->content[i];
    // Whether a token is set comes from the decoded value, so a token that decodes to empty counts
    // as none.
    if (auto err = CheckHeaderName("export influx headers", key, !decoded.Token.Value().empty())) {
      return err;
    }
    // The decoded value is checked, but the entry's YAML node gives the position. A name missing
    // from the decoded map is skipped.
    auto value = decoded.Headers.find(key.value);
    if (value == decoded.Headers.end()) continue;
    if (auto err = CheckSentValue("export influx headers " + key.value,
                                  *headers->content[i + 1], value->second.Value(),
                                  Carrier::kHttpHeader)) {
      return err;
    }
  }
  return {};
}

errors::Error CheckTarvixHeaders(const YamlNode& tarvix, const Tarvix& decoded) {
  // Each row pairs the YAML key, which also names the setting in the message, with a reference
  // into decoded. decoded outlives the loop.
  const struct {
    std::string_view key;
    const kit::secret::Secret& value;
  } sent[] = {{"email", decoded.Email},
              {"token", decoded.Token},
              {"company_id", decoded.CompanyID},
              {"user_id", decoded.UserID}};
  for (const auto& setting : sent) {
    const std::string what = "export tarvix " + std::string(setting.key);
    if (auto err = CheckKey(&tarvix, what, setting.key, setting.value.Value())) return err;
  }
  return {};
}

}  // namespace

errors::Error CheckExportHeaders(const YamlNode& exports, const Export& decoded) {
  const YamlNode* influx = MappingValue(exports, "influx");
  // Each section is checked only when both its node and its decoded value exist.
  if (influx != nullptr && decoded.Influx) {
    if (auto err = CheckInfluxHeaders(*influx, *decoded.Influx)) return err;
  }
  const YamlNode* tarvix = MappingValue(exports, "tarvix");
  if (tarvix != nullptr && decoded.Tarvix) return CheckTarvixHeaders(*tarvix, *decoded.Tarvix);
  return {};
}

errors::Error CheckControlEndpointHeaders(const YamlNode& endpoint,
                                          const DiscoControlEndpoint& decoded) {
  if (auto err = CheckKey(&endpoint, "control_endpoint email", "email", decoded.Email.Value(),
                          Carrier::kGrpcMetadata)) {
    return err;
  }
  return CheckKey(&endpoint, "control_endpoint token", "token", decoded.Token.Value(),
                  Carrier::kGrpcMetadata);
}

// Agent values have no YAML node, so the error is built by VariableFault from the variable name
// rather than a position. Checking id, then email, then token decides which fault is reported
// first.
errors::Error CheckAgentVariables(const Agent& agent) {
  const struct {
    std::string_view variable;
    const std::string& value;
  } sent[] = {{"TARVIX_AGENT_ID", agent.ID},
              {"TARVIX_API_EMAIL", agent.Credentials.Email.Value()},
              {"TARVIX_API_TOKEN", agent.Credentials.Token.Value()}};
  for (const auto& variable : sent) {
    if (!Carries(Carrier::kGrpcMetadata, variable.value)) {
      return errors::New(
          VariableFault(variable.variable, variable.value, Carrier::kGrpcMetadata));
    }
  }
  return {};
}

}  // namespace zendor::config
