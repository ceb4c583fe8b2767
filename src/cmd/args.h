#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmd/log_spec.h"
#include "config/device.h"

namespace zendor::cmd {

// The command-line options.
struct Args {
  std::string DeviceConfigBundlePath;          // -b, --bundle
  std::string Config;                          // -c, --config
  std::vector<std::string> Configs;            // -d, --dir (repeatable)
  std::vector<std::string> OptionalConfigs;    // -D, --optional-dir (repeatable)
  bool Debug = false;                          // --debug
  std::int64_t Freeze = 0;                     // --freeze, Unix seconds; 0 is off
  bool NoDelay = false;                        // --nodelay
  std::string Env;                             // --env
  cmd::Log Log{logger::Level::Info, {}};       // --log
  std::string Socket;                          // --socket
  std::vector<std::string> SimulatedData;      // --simulated-datadirs
  std::string VariationDefs;                   // --variation-defs
  std::vector<std::string> Host;               // positional
  std::string RunNTimes;                       // -r, --run-n-times

  // "version.BuildVersion <version> [<commit>]".
  std::string Version() const;
  // One configuration device per positional host, named after it, every
  // other setting unset.
  std::vector<std::shared_ptr<config::Device>> Devices() const;
};

}  // namespace zendor::cmd
