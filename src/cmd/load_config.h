#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/args.h"
#include "config/bundle/bundle_backend.h"
#include "config/bundle/initial_load.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"

namespace zendor::config {
struct Config;
}
namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::cmd {

// A loaded configuration and the backend its bundle was resolved with.
struct LoadedConfig {
  std::shared_ptr<config::Config> Config;
  // The agent's identity and query retries on the real clock, with the
  // clients made for the bundle's resolution; none when no bundle is set:
  // nothing is resolved then, and the reconciler, which waits for the
  // resolution's signals, never asks.
  config::BundleBackend Bundle;
};

// The runtime configuration from the defaults, the main file, dirs, the
// discovery files of earlier runs and the bundle, validated, with the positional hosts appended as
// devices. A bad main file is fatal ("invalid config"); the other failures are returned for the
// caller's fallback. exit asks for a restart when a background bundle task
// finds another version; it may be called more than once. The bundle's
// resolution closes the signals of load, on which the reconciler waits.
kit::errors::Result<LoadedConfig> LoadConfig(
    kit::runtime::Context ctx, const kit::metrics::Manager& metrics, std::function<void()> exit,
    config::InitialLoad load, const Args& args, const std::vector<std::string>& dirs);

// The directories to load: every --dir, then each --optional-dir present.
std::vector<std::string> ConfigDirectories(const Args& args);

}  // namespace zendor::cmd
