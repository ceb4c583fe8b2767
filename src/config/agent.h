#pragma once

#include <string>

#include "lib/kit/secret/secret.h"

namespace zendor::config {

struct AgentCredentials {
  kit::secret::Secret Email;
  kit::secret::Secret Token;
};

// Read from the environment only; an unset variable is empty.
struct Agent {
  std::string ID;
  std::string CompanyID;
  std::string Version;
  std::string Region;
  std::string DataPath;
  std::string ConfigBundlePath;
  AgentCredentials Credentials;
};

}  // namespace zendor::config
