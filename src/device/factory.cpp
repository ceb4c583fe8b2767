/*
 * Builds a Device from its configuration in a fixed order: features, probe metrics, started
 * sources, the monitor, an optional metadata poller, the tracker, the control, report metrics and
 * the inspector, all handed over in DeviceOptions. Factory::New runs every step under a
 * cancellable context labelled with the device name. Any failing step returns through fail, which
 * cancels that context so work started by earlier steps ends. A metadata failure never fails the
 * device: StartMetadataOrWarn returns null and logs each distinct message once across all devices,
 * through a set guarded by a mutex.
 */
#include "device/factory.h"

#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/device.h"
#include "device/control.h"
#include "device/device.h"
#include "device/monitor.h"
#include "device/sources.h"
#include "device/tracker.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "metrics/global_reporting_metrics.h"
#include "metrics/probe_metrics.h"

namespace zendor::device {

namespace runtime = kit::runtime;
namespace errors = kit::errors;
using ProbeMap = std::map<std::string, std::shared_ptr<metrics::ProbeMetricsUpdates>, std::less<>>;

namespace {

// snmp or ping, gnmi when enabled, and legacy_metadata when its settings can
// be honoured; that last is reported through wantsMetadata, since the device
// gets it only once its collection has started.
feature::Set Features(const config::Device& device, bool& wantsMetadata,
                      const logger::Logger& log) {
  const auto& settings = device.Config;
  const bool snmp = settings.Snmp && settings.Snmp->IsEnabled();
  feature::Set features;
  // SNMP and ping are exclusive; ping is used whenever SNMP settings are absent or disabled.
  features.Add(snmp ? feature::SNMP : feature::Ping);
  if (settings.Gnmi && settings.Gnmi->Enabled) features.Add(feature::GNMI);
  // Reset first, so a stale true from the caller never survives.
  wantsMetadata = false;
  if (settings.LegacyMetadata && settings.LegacyMetadata->IsEnabled()) {
    const bool standalone = settings.LegacyMetadata->IsStandaloneEnabled();
    // Merged settings always hold a user name, possibly empty; only a real
    // one makes a security record worth using.
    const bool credentials =
        settings.Snmp && ((settings.Snmp->Community && !settings.Snmp->Community->Value().empty()) ||
                          (settings.Snmp->Username && !settings.Snmp->Username->Value().empty()));
    // With SNMP off, standalone on, and an empty community and user name, the code warns and
    // wantsMetadata stays false.
    if (snmp || (standalone && credentials)) {
      wantsMetadata = true;
    } else if (standalone) {
      log.Warn("minimal-mode legacy metadata enabled, but credential name is not set, so no creds "
               "to use");
    } else {
      log.Warn("legacy metadata enabled, but SNMP is disabled and minimal-mode is not enabled");
    }
  }
  return features;
}

errors::Result<ProbeMap> ProbeMetrics(const kit::metrics::Manager& manager,
                                      const config::Device& device, const feature::Set& features,
                                      const std::string& bundleVersion,
                                      const logger::Logger& log) {
  // The same labels go on every probe set; only the kind differs.
  const kit::metrics::Labels labels{{"address", device.Host},
                                    {"device", device.Name},
                                    {"device_id", device.DeviceId},
                                    {"bundle_version", bundleVersion}};
  ProbeMap probes;
  // As Factory::New builds features, exactly one pair matches, so the map ends with one entry.
  for (const auto& [kind, feature] :
       {std::pair{kProbePing, feature::Ping}, std::pair{kProbeSNMP, feature::SNMP}}) {
    if (!features.HasAll(feature)) continue;
    auto set = metrics::NewProbeMetrics(manager, labels, kind);
    // One failed set fails the whole result; no partial map is returned.
    if (!set) {
      log.Infof("failed to initialize probe metrics: {}", set.error().Message());
      return tl::unexpected(set.error());
    }
    probes.emplace(kind, std::move(*set));
  }
  return probes;
}

std::optional<std::set<std::string>> ReportsToRun(const config::Override& override_block,
                                                  const logger::Logger& log) {
  // Anything but Enabled::True, unset included, means no filter, returned as nullopt.
  if (override_block.RunOnlyListedReports != config::Enabled::True) {
    log.Info("run-only-listed-reports is not enabled, so all reports in the profile will be run",
             "template", override_block.Template);
    return std::nullopt;
  }
  std::set<std::string> names;
  // Every customised report is listed whatever its Enable value; the set sorts and deduplicates
  // names for the log.
  for (const auto& [name, custom] : override_block.Reports) names.insert(name);
  log.Info("only running reports listed in template", "reports",
           fmt::format("{}", fmt::join(names, ",")), "template", override_block.Template);
  return names;
}

}  // namespace

Factory::Factory(FactoryDependencies dependencies) : deps_(std::move(dependencies)) {}

runtime::Task<std::shared_ptr<MetadataPoller>> Factory::StartMetadataOrWarn(
    runtime::Context ctx, const config::Device& config, bool addedAtRuntime,
    const logger::Logger& log) {
  log.Debug("starting metadata collection");
  auto starting = deps_.Backends->StartMetadata(std::move(ctx), config, deps_.ApiEmail,
                                                deps_.ApiToken, deps_.InterfaceGroupUpdates,
                                                addedAtRuntime, log);
  auto poller = co_await std::move(starting);
  if (poller) co_return std::move(*poller);
  // Metadata is a side line: a missing setting (the company id, say) would
  // otherwise keep every device from polling, and say so once per device.
  const std::string text = poller.error().Message();
  bool first = false;
  {
    std::lock_guard lock(metadata_failures_mutex_);
    // insert reports true only for a message not seen before, so ten devices failing the same way
    // log it once; the lock covers only the insert.
    first = metadata_failures_.insert(text).second;
  }
  if (first) {
    log.Error(
        "interface metadata not started; devices poll and report without it until it is "
        "configured (TARVIX_COMPANY_ID, an integer device id, SNMP credentials)",
        poller.error());
  }
  // Null lets the caller carry on without the LegacyMetadata feature.
  co_return nullptr;
}

runtime::Task<errors::Result<std::shared_ptr<Device>>> Factory::New(
    runtime::Context ctx, std::shared_ptr<config::Device> config, bool disablePolling,
    bool addedAtRuntime) {
  const auto log = logger::Context(
      {"device", config->Name, "address", config->Host, "device_id", config->DeviceId});
  // Every task of the device carries its name.
  auto [deviceCtx, cancel] = runtime::WithCancel(runtime::WithLabels(ctx, {{"device", config->Name}}));
  // Every way out with an error ends what the earlier steps started.
  auto fail = [cancel = cancel](errors::Error err) -> errors::Result<std::shared_ptr<Device>> {
    cancel();
    return tl::unexpected(std::move(err));
  };

  bool wantsMetadata = false;
  feature::Set features = Features(*config, wantsMetadata, log);

  auto probes =
      ProbeMetrics(*deps_.MetricManager, *config, features, deps_.DeviceProfileBundleVersion, log);
  if (!probes) co_return fail(probes.error());

  auto sources = std::make_shared<device::Sources>(deps_.Sources.Clone(), log,
                                                   *deps_.IntervalFactory,
                                                   deps_.DeviceProfileBundleVersion);
  // ProbeMap's std::less<> comparator makes it a different type; the copy converts it and leaves
  // probes whole for Health below.
  std::map<std::string, std::shared_ptr<metrics::ProbeMetricsUpdates>> SourceProbes(
      probes->begin(), probes->end());
  auto starting =
      sources->Start(deviceCtx, *config, *deps_.Backends, *deps_.MetricManager, SourceProbes);
  errors::Error started = co_await std::move(starting);
  // A non-empty error means the sources did not start.
  if (started) co_return fail(started);

  // This is the end iterator for a ping device, so the monitor then gets null.
  auto snmpProbe = probes->find(kProbeSNMP);
  auto making = NewMonitor({
      .ctx = deviceCtx,
      .cfg = config,
      .pinger = deps_.Pinger,
      .backends = deps_.Backends.get(),
      .clock = &runtime::RealClock(),
      .snmp_probe_metrics_updates = snmpProbe == probes->end() ? nullptr : snmpProbe->second,
      .log = log,
  });
  auto monitor = co_await std::move(making);
  if (!monitor) co_return fail(monitor.error());

  std::shared_ptr<MetadataPoller> metadata;
  if (wantsMetadata) {
    auto metadataStart = StartMetadataOrWarn(deviceCtx, *config, addedAtRuntime, log);
    metadata = co_await std::move(metadataStart);
    // The feature is added only when a poller actually started, before features is copied into the
    // Device.
    if (metadata) features.Add(feature::LegacyMetadata);
  }

  auto reachability = std::make_shared<Reachability>();

  // The tracker is built over the sources and then given back to them as the OID-to-reports
  // lookup. Sources, tracker and control reach one another through raw pointers or references,
  // while the shared pointers all go into the Device.
  auto tracker = std::make_shared<Tracker>(*sources, log);
  sources->SetOIDToReportsLookup(tracker.get());

  auto control = NewControl({
      .Engine = deps_.Engine,
      .Tracker = tracker.get(),
      .Device = report::Device{config->Name, config->Host, config->DeviceId,
                               reachability->OnlineFact(), reachability->ValidFact(),
                               (*monitor)->Statistics()},
      .Context = deviceCtx,
      .Exporter = deps_.Exporter,
      .Manager = deps_.MetricManager,
      .Factory = deps_.IntervalFactory,
      .Logger = log,
      .DisablePolling = disablePolling,
      .ListedReports = ReportsToRun(config->Override, log),
      .Sources = sources.get(),
  });
  if (!control) co_return fail(control.error());

  auto reporting = metrics::NewGlobalReportMetrics(*deps_.MetricManager);
  if (!reporting) co_return fail(reporting.error());

  Health health;
  health.reporting_metrics.push_back(std::move(*reporting));
  // probes is moved only here, after its last use through snmpProbe.
  health.probe_metrics = std::move(*probes);
  // Made shared so that the inspector and the Device hold the same Control.
  std::shared_ptr<Control> shared = std::move(*control);
  auto inspector = std::make_shared<Inspector>(InspectorOptions{
      .config = config,
      .control = shared,
      .sources = sources,
      .reachability = reachability,
  });
  co_return std::make_shared<Device>(DeviceOptions{
      .config = config,
      .features = features,
      .sources = sources,
      .tracker = tracker,
      .control = std::move(shared),
      .device_context = deviceCtx,
      .device_cancel = cancel,
      .remote = std::make_shared<RemoteOperations>(RemoteOperationsOptions{
          .device_context = deviceCtx,
          .config = config,
          .backends = deps_.Backends,
          .sources = sources,
          .metadata = std::move(metadata),
          .logger = log,
      }),
      .inspector = std::move(inspector),
      .monitor = std::move(*monitor),
      .reachability = std::move(reachability),
      .profiles = deps_.Profiles,
      .logger = log,
      .health_metrics = std::move(health),
  });
}

}  // namespace zendor::device
