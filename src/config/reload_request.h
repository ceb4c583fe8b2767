#pragma once

#include <string>

namespace zendor::config {

// A bundle reload asked for by the host agent: the id is only logged.
struct ReloadRequest {
  std::string BundleId;
  std::string BundlePath;
};

}  // namespace zendor::config
