#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "lib/kit/secret/secret.h"

namespace zendor::config {

// What a gNMI client needs to reach one target.
struct GnmiTarget {
  std::string Name;
  // "host:port", or several joined by commas.
  std::string Address;
  std::string Username;
  kit::secret::Secret Password;
  std::chrono::nanoseconds Timeout{0};
  bool Insecure = false;
  std::string TLSCert;
  std::string TLSKey;
  bool SkipVerify = false;
};

struct TargetName { std::string Value; };
struct TargetAddress { std::string Value; };
struct TargetUsername { std::string Value; };
struct TargetPassword { kit::secret::Secret Value; };
struct TargetTimeout { std::chrono::nanoseconds Value; };
struct TargetInsecure { bool Value; };
struct TargetTLSCert { std::string Value; };
struct TargetTLSKey { std::string Value; };
struct TargetSkipVerify { bool Value; };

// One setting of a gNMI target.
using GnmiTargetOption =
    std::variant<TargetName, TargetAddress, TargetUsername, TargetPassword, TargetTimeout,
                 TargetInsecure, TargetTLSCert, TargetTLSKey, TargetSkipVerify>;

// Sets the option on the target; an address joins one already there with a
// comma.
void ApplyGnmiTargetOption(const GnmiTargetOption& option, GnmiTarget& target);

}  // namespace zendor::config
