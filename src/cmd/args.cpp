/*
 * Derives values from the parsed options: the version banner and one configuration device per
 * positional host.
 */
#include "cmd/args.h"

#include <fmt/format.h>

#include "version/version.h"

namespace zendor::cmd {

std::string Args::Version() const {
  return fmt::format("version.BuildVersion {} [{}]", version::BuildVersion, version::BuildCommit);
}

std::vector<std::shared_ptr<config::Device>> Args::Devices() const {
  std::vector<std::shared_ptr<config::Device>> devices;
  for (const std::string& host : Host) {
    auto device = std::make_shared<config::Device>();
    // Name and Host hold the same text; a host given twice gives two devices.
    device->Name = host;
    device->Host = host;
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace zendor::cmd
