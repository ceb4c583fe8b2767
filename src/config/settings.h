#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/enabled.h"
#include "config/field_decode.h"
#include "config/field_list.h"
#include "config/snmp_settings.h"
#include "lib/kit/secret/secret.h"

// A settings block: how a device is pinged, polled and streamed. Blocks are
// layered (device, shared group, default, built-in fallback) and merged.
namespace zendor::config {

struct Ping {
  // "raw" selects raw ICMP sockets; anything else the unprivileged kind.
  std::string Socket;
  // Echo requests per probe.
  int Count = 0;
  std::chrono::nanoseconds Interval{0};
  std::chrono::nanoseconds Timeout{0};

  bool operator==(const Ping&) const = default;
};

struct TLS {
  std::string Certificate;
  std::string PrivateKey;
  bool SkipVerify = false;

  bool operator==(const TLS&) const = default;
};

struct Gnmi {
  std::string Port;
  std::string Username;
  kit::secret::Secret Password;
  std::chrono::nanoseconds Timeout{0};
  bool Insecure = false;
  std::optional<config::TLS> TLS;
  bool Enabled = false;

  bool operator==(const Gnmi&) const = default;
};

struct LegacyMetadata {
  config::Enabled Enabled = config::Enabled::Unset;
  config::Enabled Standalone = config::Enabled::Unset;
  std::chrono::nanoseconds PollingInterval{0};
  bool ForceHuawei16BitFix = false;
  bool CopyInterfaceMetadataLogical = false;
  std::string InterfaceMetadataComparison;

  bool operator==(const LegacyMetadata&) const = default;

  bool IsEnabled() const { return Enabled == config::Enabled::True; }
  bool IsStandaloneEnabled() const { return Standalone == config::Enabled::True; }
};

// An absent block says nothing for its protocol.
struct Settings {
  std::optional<config::Ping> Ping;
  std::optional<config::Snmp> Snmp;
  std::optional<config::Gnmi> Gnmi;
  std::optional<config::LegacyMetadata> LegacyMetadata;

  bool operator==(const Settings&) const = default;
};

// The built-in values under every other layer.
Ping DefaultPingSettings();
Snmp DefaultSnmpSettings();
Gnmi DefaultGnmiSettings();
LegacyMetadata DefaultLegacyMetadataSettings();

// A new block made leaf by leaf from the layers, first layer first; a null
// layer counts as all zero. Every block and optional part of the result is
// present, possibly empty.
Settings CreateWith(const std::vector<const Settings*>& layers);

template <>
struct Fields<Ping> {
  static constexpr std::string_view name = "ping";
  static constexpr auto list = std::tuple{
      FieldOf<Ping, std::string>{"socket", &Ping::Socket},
      FieldOf<Ping, int>{"count", &Ping::Count, &ranges::kPingCount},
      FieldOf<Ping, std::chrono::nanoseconds>{"interval", &Ping::Interval, &ranges::kPingInterval},
      FieldOf<Ping, std::chrono::nanoseconds>{"timeout", &Ping::Timeout, &ranges::kPingTimeout}};
};

template <>
struct Fields<TLS> {
  static constexpr std::string_view name = "tls";
  static constexpr auto list = std::tuple{
      FieldOf<TLS, std::string>{"certificate", &TLS::Certificate},
      FieldOf<TLS, std::string>{"privateKey", &TLS::PrivateKey},
      FieldOf<TLS, bool>{"skipVerify", &TLS::SkipVerify}};
};

template <>
struct Fields<Gnmi> {
  static constexpr std::string_view name = "gnmi";
  static constexpr auto list = std::tuple{
      FieldOf<Gnmi, std::string>{"port", &Gnmi::Port},
      FieldOf<Gnmi, std::string>{"username", &Gnmi::Username},
      FieldOf<Gnmi, kit::secret::Secret>{"password", &Gnmi::Password},
      FieldOf<Gnmi, std::chrono::nanoseconds>{"timeout", &Gnmi::Timeout, &ranges::kGnmiTimeout},
      FieldOf<Gnmi, bool>{"insecure", &Gnmi::Insecure},
      FieldOf<Gnmi, std::optional<TLS>>{"tls", &Gnmi::TLS},
      FieldOf<Gnmi, bool>{"enabled", &Gnmi::Enabled}};
};

// Refuses a username or password that gRPC metadata cannot carry, naming its
// key, its place in node (the block decoded) and the variable it came from.
kit::errors::Error CheckDecoded(const YamlNode& node, const Gnmi& gnmi);

// The same for a block read from elsewhere than a file.
kit::errors::Error CheckCredentials(const Gnmi& gnmi);

template <>
struct Fields<LegacyMetadata> {
  using L = LegacyMetadata;
  static constexpr std::string_view name = "legacy_metadata";
  static constexpr auto list = std::tuple{
      FieldOf<L, Enabled>{"enabled", &L::Enabled},
      FieldOf<L, Enabled>{"standalone", &L::Standalone},
      FieldOf<L, std::chrono::nanoseconds>{"polling-interval", &L::PollingInterval,
                                           &ranges::kMetadataPollingInterval},
      FieldOf<L, bool>{"force_huawei_16bit_fix", &L::ForceHuawei16BitFix},
      FieldOf<L, bool>{"copy_interface_metadata_logical", &L::CopyInterfaceMetadataLogical},
      FieldOf<L, std::string>{"interface_metadata_comparison", &L::InterfaceMetadataComparison}};
};

template <>
struct Fields<Settings> {
  static constexpr std::string_view name = "settings";
  static constexpr auto list = std::tuple{
      FieldOf<Settings, std::optional<Ping>>{"ping", &Settings::Ping},
      FieldOf<Settings, std::optional<Snmp>>{"snmp", &Settings::Snmp},
      FieldOf<Settings, std::optional<Gnmi>>{"gnmi", &Settings::Gnmi},
      FieldOf<Settings, std::optional<LegacyMetadata>>{"legacy_metadata",
                                                       &Settings::LegacyMetadata}};
};

}  // namespace zendor::config
