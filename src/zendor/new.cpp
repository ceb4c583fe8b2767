/*
 * Assembles the device registry from a loaded configuration. It compiles the script library,
 * checks every profile script against the resulting engine, and then makes the pinger, the
 * exporter and two device factories into a Shared bundle. The registry's build callback holds that
 * bundle. Build claims file descriptors for a device and then asks the factory that matches its
 * origin to make it. A library or script error stops construction before the pinger, exporter or
 * factories exist; a pinger failure is only logged.
 */
#include "zendor/new.h"

#include <algorithm>
#include <chrono>

#include "config/device.h"
#include "config/main/main_config.h"
#include "device/configurator.h"
#include "device/device.h"
#include "device/factory.h"
#include "disco/poller.h"
#include "disco/scanner.h"
#include "export/exporter.h"
#include "export/new.h"
#include "legacymetadata/group_populator/group_populator.h"
#include "lib/kit/runtime/descriptor_room.h"
#include "lib/kit/runtime/task.h"
#include "lib/starlark/starlark.h"
#include "logger/process.h"
#include "probe/pinger.h"
#include "script/engine.h"
#include "sorvic/pinger.h"
#include "system/system.h"
#include "ticker/interval.h"
#include "zendor/api_creds.h"
#include "zendor/device_adapter.h"

namespace zendor::zendor {

namespace {

using kit::errors::Error;

// Period handed to system::System::New for the host statistics.
constexpr auto kSystemStatsInterval = std::chrono::seconds(60);

// Library files compiled as the configuration's check resolved them.
kit::errors::Result<script::Engine::Library> CompileLibrary(const config::Config& cfg) {
  script::Engine::Library library;
  const starlark::FileOptions dialect{.set = true,
                                      .while_loops = true,
                                      .top_level_control = true,
                                      .global_reassign = true,
                                      .recursion = true};
  for (const auto& [name, file] : cfg.Library) {
    // The third argument answers false for every name it is asked about.
    auto program = starlark::Compile(
        file->Path, file->Source, [](std::string_view) { return false; }, dialect);
    if (!program) return tl::unexpected(kit::errors::New(program.error().Message()));
    library.emplace(name, *program);
  }
  return library;
}

// The first non-empty socket of the default and fallback ping settings.
std::shared_ptr<const probe::Pinger> NewPinger(kit::runtime::BlockingPool& lookups,
                                               const config::SettingsLayers& settings) {
  std::string socket;
  for (const config::Settings* layer : {&settings.Default, &settings.Fallback}) {
    if (socket.empty() && layer->Ping) socket = layer->Ping->Socket;
  }
  sorvic::Config engine = sorvic::DefaultConfig();
  engine.RawSocket = socket == "raw";
  auto opened = sorvic::NewPinger(engine);
  // A failed open is logged but still handed to the pinger as the failed result, so construction
  // goes on without a working pinger.
  if (!opened) logger::CaptureError("pinger setup failed", opened.error());
  return std::make_shared<probe::Pinger>(lookups, std::move(opened));
}

// What every device of the registry shares, kept as long as the registry.
struct Shared {
  // The factories hold raw pointers to the engine, exporter and pinger, so keeping them in the
  // same bundle keeps those alive as long as the factories.
  std::unique_ptr<script::Engine> engine;
  std::shared_ptr<exporter::Exporter> exporter;
  std::shared_ptr<const probe::Pinger> pinger;
  std::shared_ptr<const kit::metrics::Manager> metrics;
  // For configured and for created devices: the same dependencies over
  // their backends.
  std::unique_ptr<device::Factory> factory;
  std::unique_ptr<device::Factory> createdFactory;
};

// The descriptors a device opens as it starts: a socket for each SNMP worker
// and one for its reachability check, a gNMI connection.
std::size_t DescriptorsOf(const config::Device& dev) {
  const auto& settings = dev.Config;
  std::size_t count = 0;
  if (settings.Snmp && settings.Snmp->IsEnabled()) {
    count += static_cast<std::size_t>(std::max(settings.Snmp->Workers, 1)) + 1;
  }
  if (settings.Gnmi && settings.Gnmi->Enabled) ++count;
  return std::max<std::size_t>(count, 1);
}

kit::runtime::Task<kit::errors::Result<std::shared_ptr<RunningDevice>>> Build(
    std::shared_ptr<Shared> shared, kit::runtime::Context ctx, std::shared_ptr<config::Device> dev,
    bool disable_polling, DeviceOrigin origin) {
  // Devices never take the descriptors of the exporters, listeners and files;
  // the claim ends once the device's own are open and counted.
  auto claim = kit::runtime::ClaimDeviceDescriptors(DescriptorsOf(*dev));
  // The claim is taken before any device is made; if it fails, nothing is built.
  if (!claim) co_return tl::unexpected(claim.error());
  // Only Created devices use the factory over the created backends. Configured, Reloaded and
  // Discovered devices share the other factory.
  device::Factory& factory = AnsweredLive(origin) ? *shared->createdFactory : *shared->factory;
  auto made = factory.New(ctx, std::move(dev), disable_polling, AddedAtRuntime(origin));
  kit::errors::Result<std::shared_ptr<device::Device>> device = co_await std::move(made);
  if (!device) co_return tl::unexpected(device.error());
  co_return Running(std::move(*device));
}

}  // namespace

kit::errors::Result<std::shared_ptr<Zendor>> New(
    const config::Config& cfg, const ticker::IntervalFactory& intervals,
    std::shared_ptr<shutdown::Manager> shutdown,
    std::shared_ptr<const kit::metrics::Manager> metrics,
    std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator,
    DeviceBackends backends, kit::runtime::BlockingPool& lookups, kit::runtime::BlockingPool& files,
    kit::runtime::WaitGroup& wg) {
  auto shared = std::make_shared<Shared>();
  auto library = CompileLibrary(cfg);
  if (!library) {
    logger::Error("invalid script", library.error());
    return tl::unexpected(library.error());
  }
  shared->engine = std::make_unique<script::Engine>(std::move(*library));
  // Every profile script is compiled by the engine just built, and all failures are collected
  // rather than stopping at the first one.
  std::vector<Error> script_errors = cfg.Profiles.ValidateScripts(
      [engine = shared->engine.get()](std::string_view name, std::string_view code) {
        auto compiled = engine->Compile(name, code);
        return compiled ? Error() : compiled.error();
      });
  if (!script_errors.empty()) {
    for (const Error& err : script_errors) logger::Error("invalid script", err);
    return tl::unexpected(kit::errors::Join(script_errors));
  }
  if (cfg.Telemetry.Enabled)
    logger::Warn("not enabling telemetry, send inspect request via dravin");

  disco::DiscoverySettings discovery = disco::NewDiscoverySettings(
      files, cfg.Discovery.Persist, cfg.Discovery.Interval, cfg.Discovery.Workers,
      std::make_shared<device::Configurator>(cfg.Settings));

  shared->pinger = NewPinger(lookups, cfg.Settings);
  shared->exporter =
      exporter::New(cfg.Export.Influx, cfg.Export.Tarvix, cfg.Export.Format, *metrics, wg);
  shared->metrics = metrics;

  const auto credentials = FindTarvixApiCreds(cfg);
  // metrics and populator are dereferenced here and below, so both must be non-null.
  populator->SetAuthInfo(credentials.first, credentials.second);
  // Captures by reference, which holds only because the lambda runs twice right below, before New
  // returns. Every pointer it stores (profiles, exporter, engine, pinger, metrics, intervals) must
  // outlive the factory.
  auto factory = [&](std::shared_ptr<const device::Backends> answering) {
    return std::make_unique<device::Factory>(device::FactoryDependencies{
        .Profiles = &cfg.Profiles,
        .Sources = cfg.Sources.Clone(),
        .Exporter = shared->exporter.get(),
        .Engine = shared->engine.get(),
        .Pinger = shared->pinger.get(),
        .MetricManager = metrics.get(),
        .IntervalFactory = &intervals,
        .InterfaceGroupUpdates = populator,
        .ApiEmail = credentials.first,
        .ApiToken = credentials.second,
        .DeviceProfileBundleVersion = cfg.Config.Version,
        .Backends = std::move(answering),
    });
  };
  shared->factory = factory(backends.configured);
  shared->createdFactory = factory(backends.created);

  Parts parts;
  parts.exporters = shared->exporter;
  parts.system = system::System::New(kSystemStatsInterval);
  parts.pinger = shared->pinger;
  // populator is moved only after both factories have taken their copies; moving it earlier would
  // hand them a null pointer.
  parts.populator = std::move(populator);
  parts.scanners = disco::ClustersToScanners(cfg.Discovery.Cluster.Items, discovery);
  parts.prober = std::make_shared<disco::Poller>(lookups);
  parts.discovery.disco_status_endpoint = cfg.ControlEndpoint;
  parts.discovery.discovered = discovery.Discovered;
  parts.discovery.undiscovered = discovery.Undiscovered;
  parts.settings = cfg.Settings;
  // Moved only after both factories have read backends.configured and backends.created.
  parts.backends = std::move(backends);
  parts.shutdown_ctrl = std::move(shutdown);
  parts.metrics = metrics;
  parts.device_profile_bundle_version = cfg.Config.Version;
  parts.secret_variables = cfg.SecretVariables;
  parts.profiles = &cfg.Profiles;
  // The closure owns a reference to Shared, so the engine, exporter, pinger and factories live as
  // long as the registry's build callback.
  parts.build = [shared](kit::runtime::Context ctx, std::shared_ptr<config::Device> dev,
                         bool disable_polling, DeviceOrigin origin) {
    return Build(shared, ctx, std::move(dev), disable_polling, origin);
  };
  return std::make_shared<Zendor>(std::move(parts));
}

}  // namespace zendor::zendor
