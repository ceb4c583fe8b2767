/*
 * Builds the built-in fallback block for each protocol, checks gNMI credentials against what gRPC
 * metadata can carry, and merges layered Settings. The Default functions supply the lowest layer,
 * which callers put last. CheckDecoded points each error at the YAML node where the credential was
 * written, while CheckCredentials checks a block without a node. CreateWith passes the layers to
 * MergeLayers.
 */
#include "config/settings.h"

#include <fmt/format.h>

#include "config/field_merge.h"
#include "config/sent_value.h"

namespace zendor::config {

using namespace std::chrono_literals;

// The community every device falls back to; overridable in the main file's
// default block.
constexpr std::string_view kFallbackCommunity = "quorlt";

// Sends 3 echoes one second apart with a 30s timeout, on an "icmp" socket, which is not "raw" and
// so is the unprivileged kind.
Ping DefaultPingSettings() {
  return Ping{.Socket = "icmp", .Count = 3, .Interval = 1s, .Timeout = 30s};
}

Snmp DefaultSnmpSettings() {
  Snmp snmp;
  snmp.Version = Version::V2c;
  snmp.Port = 161;
  snmp.Transport = config::Transport{"udp"};
  snmp.Timeout = 2s;
  snmp.Retries = 1;
  snmp.Workers = 1;
  // Used when no layer sets a community; the merge tests expect this value.
  snmp.Community = kit::secret::Secret(std::string(kFallbackCommunity));
  snmp.MaxOids = 10;
  snmp.MaxRepetitions = 10;
  snmp.NonRepeaters = 0;
  snmp.Enabled = Enabled::True;
  return snmp;
}

// Only the timeout is set; every other gNMI field keeps its zero value.
Gnmi DefaultGnmiSettings() {
  Gnmi gnmi;
  gnmi.Timeout = 2s;
  return gnmi;
}

LegacyMetadata DefaultLegacyMetadataSettings() {
  LegacyMetadata metadata;
  metadata.Enabled = Enabled::True;
  return metadata;
}

kit::errors::Error CheckDecoded(const YamlNode& node, const Gnmi& gnmi) {
  // The password is read through Value() so the check sees the secret's text; each key is kept for
  // the message.
  const std::pair<std::string_view, std::string_view> sent[] = {
      {"username", gnmi.Username}, {"password", gnmi.Password.Value()}};
  for (const auto& [key, value] : sent) {
    const YamlNode* written = MappingValue(node, key);
    // A key not written under node has no node to point the error at, so it is skipped.
    if (written == nullptr) continue;
    const std::string what = fmt::format("gnmi {}", key);
    // Stops at the first failure, so the username is reported before the password.
    if (auto err = CheckSentValue(what, *written, value, Carrier::kGrpcMetadata)) return err;
  }
  return {};
}

kit::errors::Error CheckCredentials(const Gnmi& gnmi) {
  const std::pair<std::string_view, std::string_view> sent[] = {
      {"username", gnmi.Username}, {"password", gnmi.Password.Value()}};
  for (const auto& [key, value] : sent) {
    if (!Carries(Carrier::kGrpcMetadata, value)) {
      // With no node, no variable can be named; the message carries only the key and the fault.
      return kit::errors::Errorf("gnmi {} {}", key, Fault(Carrier::kGrpcMetadata));
    }
  }
  return {};
}

Settings CreateWith(const std::vector<const Settings*>& layers) {
  // An empty Settings with every block absent, so it contributes nothing. Because it is static,
  // the pointers in present stay valid.
  static const Settings kAbsent;
  std::vector<const Settings*> present;
  present.reserve(layers.size());
  for (const Settings* layer : layers) present.push_back(layer ? layer : &kAbsent);
  Settings merged;
  MergeLayers(merged, present);
  return merged;
}

}  // namespace zendor::config
