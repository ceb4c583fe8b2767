#pragma once

#include <sys/utsname.h>

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lib/kit/errors/error.h"

namespace zendor::system {

// The kernel's name fields.
struct OperatingSystem {
  std::string Name;
  std::string Version;
  std::string Release;
  std::string Machine;

  friend bool operator==(const OperatingSystem&, const OperatingSystem&) = default;
};

// The fields of a kernel name record, each cut at its first zero byte and
// keeping printable ASCII only (bytes 32 to 126).
OperatingSystem FromUname(const struct utsname& record);

// The running kernel's name fields, or the error of uname(2).
kit::errors::Result<OperatingSystem> GetOperatingSystem();

// {"Name", "Version", "Release", "Machine"}.
void to_json(nlohmann::ordered_json& json, const OperatingSystem& os);

// The host name, or the error of gethostname(2).
kit::errors::Result<std::string> GetHostname();

}  // namespace zendor::system
