/*
 * Builds the runtime configuration, and the backend its device-profile bundle was resolved with.
 * LoadConfig starts from the defaults, then applies the main file and the --bundle override. When
 * a bundle path is set, LoadBundle resolves the bundle and appends its path to the directories.
 * Then the directories and any persisted discovery directory are scanned and validated, and the
 * command-line hosts are appended as devices. AgentBackend fills in the agent's identity and
 * retries with null clients, and LoadBundle sets the clients just before resolving.
 * ConfigDirectories gathers the required directories and the optional ones that exist beforehand.
 */
#include "cmd/load_config.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capability/hostmap/http_transport.h"
#include "cmd/outgoing_pools.h"
#include "config/bundle/bundle_backend.h"
#include "config/bundle/bundle_resolution.h"
#include "config/bundle/query_backoff.h"
#include "config/device.h"
#include "config/device_profile/device_profile_client.h"
#include "config/endpoint.h"
#include "config/main/header_checks.h"
#include "config/main/main_config.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "metrics/device_profile_metrics.h"

namespace zendor::cmd {

namespace {

using kit::errors::Error;

// The backend of cfg's agent on the real clock, without clients.
config::BundleBackend AgentBackend(const config::Config& cfg) {
  // Client and HTTPTransport stay null here. Only LoadBundle sets them, so a backend returned
  // without a bundle has neither.
  return config::BundleBackend{.Client = nullptr,
                               .HTTPTransport = nullptr,
                               .AgentID = cfg.Agent.ID,
                               .Credentials = cfg.Agent.Credentials,
                               .Retries = cfg.Config.Retries,
                               .Clock = &kit::runtime::RealClock(),
                               .Random = config::DefaultRandom(),
                               .Limits = {},
                               .Calls = &Pools().Bundle,
                               .Files = &Pools().Blocking};
}

// Makes the backend's clients, resolves the bundle through them and appends
// its path to dirs.
Error LoadBundle(kit::runtime::Context ctx, const kit::metrics::Manager& metrics,
                 std::function<void()> exit, config::InitialLoad load,
                 config::BundleBackend& backend, config::Config& cfg,
                 std::vector<std::string>& dirs) {
  // The metrics are set up first, so a failure here returns before any client is made.
  auto set = metrics::InitDeviceProfileMetrics(metrics);
  if (!set) return kit::errors::Wrap(set.error(), "could not initialize device profile metrics");
  auto client = config::DeviceProfileClient::New(config::GetAPIBaseURL(cfg.Agent.Region));
  if (!client) return kit::errors::Wrap(client.error(), "could not load device profile bundle");
  // backend is the caller's object, so the clients set here travel on into LoadedConfig::Bundle.
  backend.Client = *client;
  auto downloads = std::make_shared<capability::hostmap::HTTPTransport>(
      capability::hostmap::NewTarvixHTTPTransport());
  // The download transport gets the stall limit before it is shared with the backend.
  downloads->SetStallLimit(config::kDownloadStallLimit);
  backend.HTTPTransport = std::move(downloads);
  // exit and load are moved into the resolution, which then owns them for as long as it and its
  // background tasks run.
  auto resolution = config::ResolveDeviceProfileBundle(
      ctx, backend, cfg.Config.DeviceProfile.Value(), cfg.Config.Update, std::move(load), *set,
      std::move(exit));
  // RunSync blocks this thread until the resolution finishes, so the bundle's path is known before
  // any directory is scanned.
  kit::errors::Result<config::DeviceProfile> bundle = kit::runtime::RunSync(std::move(resolution));
  if (!bundle) return kit::errors::Wrap(bundle.error(), "could not load device profile bundle");
  // The bundle's version replaces the config's version. Without a bundle, LoadConfig sets
  // "unknown-no-bundle" instead.
  cfg.Config.Version = bundle->Version;
  // The path goes after every directory given on the command line, so Scan reads the bundle last.
  dirs.push_back(bundle->Path);
  logger::Info("starting zendor with device profile bundle", "version", bundle->Version);
  return {};
}

}  // namespace

std::vector<std::string> ConfigDirectories(const Args& args) {
  std::vector<std::string> dirs = args.Configs;
  // Only a not_found status skips a path. When status fails for another reason it reports
  // file_type::none, so the path is still appended and the failure is left to the scan.
  for (const std::string& path : args.OptionalConfigs) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
      logger::Info("not using optional/override config directory, not present", "path", path,
                   "error", kit::errors::Errorf("stat {}: {}", path, ec.message()).Message());
      continue;
    }
    logger::Info("optional/override config directory exists, using", "path", path);
    dirs.push_back(path);
  }
  return dirs;
}

kit::errors::Result<LoadedConfig> LoadConfig(
    kit::runtime::Context ctx, const kit::metrics::Manager& metrics, std::function<void()> exit,
    config::InitialLoad load, const Args& args, const std::vector<std::string>& dirs_in) {
  // The config is shared so that LoadedConfig can hand it out after this function returns.
  auto cfg = std::make_shared<config::Config>(config::NewDefaultConfig());
  // The backend's requests carry these in their heads.
  if (Error err = config::CheckAgentVariables(cfg->Agent)) logger::Fatal("invalid config", err);
  if (!args.Config.empty()) {
    // The main file is read only when -c was given, and a failure to read it ends the process
    // instead of being returned.
    if (Error err = cfg->Load(args.Config, args.Debug)) logger::Fatal("invalid config", err);
  }
  if (!args.DeviceConfigBundlePath.empty()) {
    // The override is applied after Load, so the --bundle path wins over the main file's bundle
    // path.
    cfg->Config.DeviceProfile = config::EnvValue(args.DeviceConfigBundlePath);
  }
  std::vector<std::string> dirs = dirs_in;
  // The scanners never send a device again that they found before a
  // restart: their files bring those devices back.
  std::string discovered;
  const std::string& persist = cfg->Discovery.Persist;
  // The persist path is used only when cluster discovery is configured, the path is set and it
  // names an existing directory; otherwise discovered stays empty.
  if (!cfg->Discovery.Cluster.Items.empty() && !persist.empty() &&
      std::filesystem::is_directory(persist)) {
    discovered = persist;
  }
  // The backend is made in both branches, so LoadedConfig always carries one.
  config::BundleBackend backend = AgentBackend(*cfg);
  if (!cfg->Config.DeviceProfile.Value().empty()) {
    // exit and load are consumed only in this branch; without a bundle they are dropped when
    // LoadConfig returns.
    if (Error err =
            LoadBundle(ctx, metrics, std::move(exit), std::move(load), backend, *cfg, dirs)) {
      return tl::unexpected(err);
    }
  } else {
    cfg->Config.Version = "unknown-no-bundle";
  }
  // Scan runs after the bundle is resolved, so dirs already ends with the bundle's path.
  if (Error err = cfg->Scan(dirs, discovered)) {
    logger::Error("config error", err);
    return tl::unexpected(err);
  }
  // Every problem is logged on its own line, and they are joined into the single error that is
  // returned.
  std::vector<Error> problems = cfg->Validate();
  if (!problems.empty()) {
    for (const Error& problem : problems) logger::Error("invalid config", problem);
    logger::Error("config failed validation checks", kit::errors::Error(), "count",
                  static_cast<int64_t>(problems.size()));
    return tl::unexpected(kit::errors::Join(problems));
  }
  // The positional hosts are appended after Validate has run, so Validate never sees them.
  for (std::shared_ptr<config::Device>& dev : args.Devices())
    cfg->Devices.push_back(std::move(dev));
  // Devices may still come over the local API, but most often the
  // directories given are not the ones meant.
  if (cfg->Devices.empty() && cfg->Discovery.Cluster.Items.empty()) {
    // This is only a warning. With dirs "a" and "b" the message reads "no devices to poll: no
    // devices document under a, b lists one and no host is given on the command line".
    logger::Warn(fmt::format("no devices to poll: {} and no host is given on the command line",
                             dirs.empty() ? std::string("no configuration directory (-d) is given")
                                          : fmt::format("no devices document under {} lists one",
                                                        fmt::join(dirs, ", "))));
  }
  return LoadedConfig{std::move(cfg), std::move(backend)};
}

}  // namespace zendor::cmd
