#pragma once

#include <memory>
#include <string>
#include <variant>

#include "zendor/zendor.h"

namespace zendor::zendor {

struct AddDeviceCommand {
  std::shared_ptr<config::Device> dev;
  bool addedAtRuntime = false;
  // Answered by the network even when recordings are in use: devices
  // created by a control request.
  bool live = false;
};

struct UpdateDeviceCommand {
  std::string device;
  std::shared_ptr<config::Device> config;
};

// enableReport and disableReport.
struct ReportCommand {
  std::string device;
  std::string report;
  bool enable = false;
};

// The only values put on the command queue.
struct Zendor::Command : std::variant<AddDeviceCommand, UpdateDeviceCommand, ReportCommand> {
  using variant::variant;
};

}  // namespace zendor::zendor
