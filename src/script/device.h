#pragma once

#include <string>

namespace zendor::script {

// The device facts a script reads through `device()`.
struct Device {
  std::string Name;
  std::string Host;
  std::string ID;
};

}  // namespace zendor::script
