#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/channel.h"
#include "zendor/zendor.h"

namespace zendor::zendor {

struct AddDeviceCommand {
  std::shared_ptr<config::Device> dev;
  DeviceOrigin origin = DeviceOrigin::Configured;
  // For a requester that waits to learn whether the device runs: it is built
  // once, not again after a failure, and the build's error, or none once the
  // device runs, is put here.
  std::optional<kit::runtime::Channel<kit::errors::Error>> outcome;
  // The devices document dev was read from; empty for a device of a control
  // request, of discovery or of the command line.
  std::string document;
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
