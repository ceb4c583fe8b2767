#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/address_prefix.h"
#include "config/agent.h"
#include "config/device.h"
#include "config/env_value.h"
#include "config/field_decode.h"
#include "config/keyed_list.h"
#include "config/profiles.h"
#include "config/scan/scanner.h"
#include "config/secret_variables.h"
#include "config/settings.h"
#include "config/source_map.h"
#include "config/source_registry.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/secret/secret.h"

// The runtime configuration: built-in defaults, the agent identity from the
// environment and the main file over them.
namespace zendor::config {

struct DeviceProfileBundle {
  // Path of the bundle archive.
  EnvValue DeviceProfile;
  // Ask the backend for the current bundle even when one is present locally.
  bool Update = false;
  std::string Source;
  // Not read from the file.
  std::string Version;
  int Retries = 0;
};

struct Cluster {
  std::string Name;
  std::vector<AddressPrefix> Range;
  std::vector<AddressPrefix> Exclude;
  // The shared settings group of devices found in the cluster.
  std::string Group;

  // Whether an exclude prefix holds the address.
  bool Excludes(std::string_view address) const;
};

struct Discovery {
  List<config::Cluster> Cluster;
  int Retries = 0;
  std::chrono::nanoseconds Timeout{0};
  // Scanner workers per cluster.
  int Workers = 0;
  // Directory of the discovery files.
  std::string Persist;
  std::chrono::nanoseconds Interval{0};
};

struct Influx {
  kit::secret::Secret Endpoint;
  kit::secret::Secret Token;
  kit::secret::Secret Organization;
  kit::secret::Secret Bucket;
  int Workers = 0;
  std::map<std::string, kit::secret::Secret> Headers;
};

struct Tarvix {
  kit::secret::Secret Email;
  kit::secret::Secret Token;
  kit::secret::Secret Region;
  kit::secret::Secret URL;
  kit::secret::Secret CompanyID;
  kit::secret::Secret UserID;
  int Workers = 0;
};

struct StdoutFormat {
  std::string Format;
};

struct Export {
  std::optional<config::Influx> Influx;
  std::optional<config::Tarvix> Tarvix;
  std::optional<StdoutFormat> Format;
};

// The local HTTP API.
struct Socket {
  bool Enabled = false;
  std::string Address;
};

struct Telemetry {
  bool Enabled = false;
  std::string Token;
};

struct DiscoControlEndpoint {
  std::string Address;
  kit::secret::Secret Email;
  kit::secret::Secret Token;
};

// The settings layers under a device's own block.
struct SettingsLayers {
  Settings Default;
  std::map<std::string, Settings> Shared;
  Settings Fallback;
};

struct Config {
  config::Agent Agent;
  DeviceProfileBundle Config;
  config::Discovery Discovery;
  config::Export Export;
  config::Socket Socket;
  SettingsLayers Settings;
  std::vector<std::shared_ptr<Device>> Devices;
  // Filled by Scan.
  config::Sources Sources;
  std::map<std::string, std::shared_ptr<const StarlarkLibrary>> Library;
  config::Telemetry Telemetry;
  DiscoControlEndpoint ControlEndpoint;
  // Filled by Scan.
  config::Profiles Profiles;
  config::SourceMap SourceMap;
  // The variables that secret settings of the main file and of the scanned
  // documents read: the environment listing leaves their values out.
  config::SecretVariables SecretVariables;

  // Reads the main file over the configuration; a read error is returned
  // unchanged, a decoding error after the path and a colon.
  kit::errors::Error Load(const std::string& path, bool debug);
  // A stream without a document changes nothing. With debug set and the
  // stdout exporter configured, the other exporters are dropped. Keys that
  // nothing reads are logged as warnings naming origin.
  kit::errors::Error LoadBytes(std::string_view content, bool debug,
                               std::string_view origin = "config.yml");
  // The root must be a mapping: "invalid config node <kind> at line:column".
  // Known sections decode over what is there, in document order; other keys
  // are ignored; the first error ends the read.
  kit::errors::Error UnmarshalYAML(const YamlNode& root);

  // Reads the documents of every path: devices, profiles, generated and
  // declared sources, the source registry, the library and the source map.
  // Then the devices documents of discovered, the directory of the discovery
  // files when given: the collector wrote them, so neither a name they share
  // with a devices document of paths nor a file that does not read stops the
  // start; each is a warning naming its places, and the devices of both
  // documents of a name are loaded.
  kit::errors::Error Scan(const std::vector<std::string>& paths,
                          const std::string& discovered = "");
  // The source map's errors, then those of the profiles.
  std::vector<kit::errors::Error> Validate() const;
};

// Every built-in default and the agent identity from the environment.
config::Config NewDefaultConfig();

template <>
struct Fields<Cluster> {
  static constexpr std::string_view name = "cluster";
  static constexpr auto list = std::tuple{
      FieldOf<Cluster, std::vector<AddressPrefix>>{"range", &Cluster::Range},
      FieldOf<Cluster, std::vector<AddressPrefix>>{"exclude", &Cluster::Exclude},
      FieldOf<Cluster, std::string>{"group", &Cluster::Group}};
};

template <>
struct FieldDecoder<List<Cluster>> {
  static kit::errors::Error Decode(const YamlNode& node, List<Cluster>& out);
};

template <>
struct Fields<Discovery> {
  using D = Discovery;
  static constexpr std::string_view name = "discovery";
  static constexpr auto list = std::tuple{
      FieldOf<D, List<Cluster>>{"cluster", &D::Cluster},
      FieldOf<D, int>{"retries", &D::Retries, &ranges::kRequestRetries},
      FieldOf<D, std::chrono::nanoseconds>{"timeout", &D::Timeout, &ranges::kRequestTimeout},
      FieldOf<D, int>{"workers", &D::Workers, &ranges::kDiscoveryWorkers},
      FieldOf<D, std::string>{"persist", &D::Persist},
      FieldOf<D, std::chrono::nanoseconds>{"interval", &D::Interval,
                                           &ranges::kDiscoveryInterval}};
};

template <>
struct Fields<DeviceProfileBundle> {
  using B = DeviceProfileBundle;
  static constexpr std::string_view name = "config";
  static constexpr auto list = std::tuple{FieldOf<B, EnvValue>{"bundle", &B::DeviceProfile},
                                          FieldOf<B, bool>{"update", &B::Update},
                                          FieldOf<B, std::string>{"source", &B::Source}};
};

template <>
struct Fields<Influx> {
  using S = kit::secret::Secret;
  static constexpr std::string_view name = "influx";
  static constexpr auto list = std::tuple{
      FieldOf<Influx, S>{"endpoint", &Influx::Endpoint},
      FieldOf<Influx, S>{"token", &Influx::Token},
      FieldOf<Influx, S>{"organization", &Influx::Organization},
      FieldOf<Influx, S>{"bucket", &Influx::Bucket},
      FieldOf<Influx, int>{"workers", &Influx::Workers, &ranges::kExportWorkers},
      FieldOf<Influx, std::map<std::string, S>>{"headers", &Influx::Headers}};
};

template <>
struct Fields<Tarvix> {
  using S = kit::secret::Secret;
  static constexpr std::string_view name = "tarvix";
  static constexpr auto list = std::tuple{
      FieldOf<Tarvix, S>{"email", &Tarvix::Email},
      FieldOf<Tarvix, S>{"token", &Tarvix::Token},
      FieldOf<Tarvix, S>{"region", &Tarvix::Region},
      FieldOf<Tarvix, S>{"url", &Tarvix::URL},
      FieldOf<Tarvix, S>{"company_id", &Tarvix::CompanyID},
      FieldOf<Tarvix, S>{"user_id", &Tarvix::UserID},
      FieldOf<Tarvix, int>{"workers", &Tarvix::Workers, &ranges::kExportWorkers}};
};

template <>
struct Fields<StdoutFormat> {
  static constexpr std::string_view name = "stdout";
  static constexpr auto list =
      std::tuple{FieldOf<StdoutFormat, std::string>{"format", &StdoutFormat::Format}};
};

template <>
struct Fields<Export> {
  static constexpr std::string_view name = "export";
  static constexpr auto list = std::tuple{
      FieldOf<Export, std::optional<Influx>>{"influx", &Export::Influx},
      FieldOf<Export, std::optional<Tarvix>>{"tarvix", &Export::Tarvix},
      FieldOf<Export, std::optional<StdoutFormat>>{"stdout", &Export::Format}};
};

template <>
struct Fields<Socket> {
  static constexpr std::string_view name = "socket";
  static constexpr auto list = std::tuple{FieldOf<Socket, bool>{"enabled", &Socket::Enabled},
                                          FieldOf<Socket, std::string>{"address", &Socket::Address}};
};

template <>
struct Fields<Telemetry> {
  static constexpr std::string_view name = "telemetry";
  static constexpr auto list =
      std::tuple{FieldOf<Telemetry, bool>{"enabled", &Telemetry::Enabled},
                 FieldOf<Telemetry, std::string>{"token", &Telemetry::Token}};
};

template <>
struct Fields<DiscoControlEndpoint> {
  using E = DiscoControlEndpoint;
  static constexpr std::string_view name = "control_endpoint";
  static constexpr auto list =
      std::tuple{FieldOf<E, std::string>{"address", &E::Address},
                 FieldOf<E, kit::secret::Secret>{"email", &E::Email},
                 FieldOf<E, kit::secret::Secret>{"token", &E::Token}};
};

}  // namespace zendor::config
