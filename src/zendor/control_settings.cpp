#include "zendor/control_settings.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/env_value.h"
#include "config/settings.h"
#include "config/snmp_settings.h"
#include "zendor/control_device.h"

namespace zendor::zendor {

namespace {

using kit::errors::Error;
using kit::errors::Errorf;

// One JSON object of the block and its key path, for messages. Every reader
// leaves its output unchanged when the member is absent or null.
class Block {
 public:
  Block(const nlohmann::json& object, std::string path)
      : object_(object), path_(std::move(path)) {}

  std::string Key(std::string_view key) const { return path_ + "." + std::string(key); }

  const nlohmann::json* Get(std::string_view key) const {
    const nlohmann::json* value = Member(object_, key);
    return value == nullptr || value->is_null() ? nullptr : value;
  }

  // Only the JSON type is named: the value may be a credential.
  Error Wrong(const nlohmann::json& value, std::string_view key) const {
    return Errorf("json: cannot read {} into {}", value.type_name(), Key(key));
  }

  Error Text(std::string_view key, std::string& out) const {
    const nlohmann::json* value = Get(key);
    if (value == nullptr) return {};
    if (!value->is_string()) return Wrong(*value, key);
    out = value->get<std::string>();
    return {};
  }

  Error Bool(std::string_view key, bool& out) const {
    const nlohmann::json* value = Get(key);
    if (value == nullptr) return {};
    if (!value->is_boolean()) return Wrong(*value, key);
    out = value->get<bool>();
    return {};
  }

  Error Enabled(std::string_view key, config::Enabled& out) const {
    const nlohmann::json* value = Get(key);
    if (value == nullptr) return {};
    if (!value->is_boolean()) return Wrong(*value, key);
    out = value->get<bool>() ? config::Enabled::True : config::Enabled::False;
    return {};
  }

  template <class Int>
  Error Integer(std::string_view key, Int& out) const {
    const nlohmann::json* value = Get(key);
    if (value == nullptr) return {};
    if (!value->is_number_integer()) return Wrong(*value, key);
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<Int>::max());
    constexpr auto kMin = static_cast<int64_t>(std::numeric_limits<Int>::min());
    bool fits = false;
    if (value->is_number_unsigned()) {
      const uint64_t n = value->get<uint64_t>();
      fits = n <= kMax;
      out = fits ? static_cast<Int>(n) : out;
    } else {
      const int64_t n = value->get<int64_t>();
      fits = n >= kMin && (n < 0 || static_cast<uint64_t>(n) <= kMax);
      out = fits ? static_cast<Int>(n) : out;
    }
    if (!fits) return Errorf("json: number out of range for {}", Key(key));
    return {};
  }

  Error Duration(std::string_view key, std::chrono::nanoseconds& out) const {
    int64_t nanoseconds = out.count();
    if (Error err = Integer(key, nanoseconds)) return err;
    out = std::chrono::nanoseconds(nanoseconds);
    return {};
  }

  Error Secret(std::string_view key, kit::secret::Secret& out) const {
    const nlohmann::json* value = Get(key);
    if (value == nullptr) return {};
    return Take(key, config::SecretFromJson(*value), out);
  }

  Error Secret(std::string_view key, std::optional<kit::secret::Secret>& out) const {
    if (Get(key) == nullptr) return {};
    return Secret(key, out.emplace());
  }

  // A protocol by its name in the table or by its code; 0 is unset.
  template <class Code, class FromName>
  Error Protocol(std::string_view key, Code& out, FromName from_name, uint8_t last) const {
    const nlohmann::json* value = Get(key);
    if (value == nullptr) return {};
    if (value->is_string()) return Take(key, from_name(value->get<std::string>()), out);
    uint8_t code = 0;
    if (Error err = Integer(key, code)) return err;
    if (code > last) return Errorf("json: number out of range for {}", Key(key));
    out = static_cast<Code>(code);
    return {};
  }

  // A nested object; absent or null leaves out unchanged.
  template <class T, class Read>
  Error Object(std::string_view key, std::optional<T>& out, Read read) const {
    const nlohmann::json* value = Get(key);
    if (value == nullptr) return {};
    if (!value->is_object()) return Wrong(*value, key);
    return read(Block(*value, Key(key)), out.emplace());
  }

  template <class T>
  Error Take(std::string_view key, kit::errors::Result<T> read, T& out) const {
    if (!read) return Errorf("{}: {}", Key(key), read.error().Message());
    out = std::move(*read);
    return {};
  }

 private:
  const nlohmann::json& object_;
  std::string path_;
};

Error First(std::initializer_list<Error> errors) {
  for (const Error& err : errors) {
    if (err) return err;
  }
  return {};
}

Error ReadPing(const Block& b, config::Ping& out) {
  return First({b.Text("Socket", out.Socket), b.Integer("Count", out.Count),
                b.Duration("Interval", out.Interval), b.Duration("Timeout", out.Timeout)});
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
  return First({b.Integer("Port", out.Port), b.Duration("Timeout", out.Timeout),
                b.Integer("Retries", out.Retries), b.Integer("Workers", out.Workers),
                b.Secret("Community", out.Community), b.Secret("Username", out.Username),
                b.Object("Authentication", out.Authentication, ReadAuthentication),
                b.Object("Privacy", out.Privacy, ReadPrivacy),
                b.Secret("ContextName", out.ContextName),
                b.Text("CredentialName", out.CredentialName), b.Integer("MaxOids", out.MaxOids),
                b.Integer("MaxRepetitions", out.MaxRepetitions),
                b.Integer("NonRepeaters", out.NonRepeaters), b.Enabled("Enabled", out.Enabled)});
}

Error ReadTls(const Block& b, config::TLS& out) {
  return First({b.Text("Certificate", out.Certificate), b.Text("PrivateKey", out.PrivateKey),
                b.Bool("SkipVerify", out.SkipVerify)});
}

Error ReadGnmi(const Block& b, config::Gnmi& out) {
  return First({b.Text("Port", out.Port), b.Text("Username", out.Username),
                b.Secret("Password", out.Password), b.Duration("Timeout", out.Timeout),
                b.Bool("Insecure", out.Insecure), b.Object("TLS", out.TLS, ReadTls),
                b.Bool("Enabled", out.Enabled)});
}

Error ReadLegacyMetadata(const Block& b, config::LegacyMetadata& out) {
  return First({b.Enabled("Enabled", out.Enabled), b.Enabled("Standalone", out.Standalone),
                b.Duration("PollingInterval", out.PollingInterval),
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
