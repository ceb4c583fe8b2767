/*
 * Holds one device's data sources and creates them on demand: SNMP objects polled on intervals,
 * and gNMI subscriptions. Start creates the SNMP device from a client pool and the gNMI device
 * with its reader task, each only when enabled in the device config. Other methods tolerate a
 * missing backend by returning an error or an empty value. GetSnmpObject builds a watched object
 * from its spec the first time an OID is asked for, under object_mutex_. Update and UpdateGnmi
 * store new specs first, then adjust, rebuild or resubscribe what is live. Lookup, Select and
 * PollingMetrics feed script values, and Inspect gives a JSON view.
 */
#include "device/sources.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "device/changelog.h"
#include "device/backends.h"
#include "gnmi/device.h"
#include "gnmi/subscription.h"
#include "gnmi/target.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/task_registry.h"
#include "metrics/device_descriptor.h"
#include "metrics/snmp_device_metrics.h"
#include "snmp/client/pool.h"
#include "snmp/device.h"
#include "snmp/group.h"
#include "snmp/join/table.h"
#include "snmp/scalar.h"
#include "snmp/table.h"
#include "snmp/value.h"

namespace zendor::device {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

// Requested in this order, so reply value 0 is sysObjectID and value 1 is sysDescr.
const snmp::OID kSysObjectID("1.3.6.1.2.1.1.2.0");
const snmp::OID kSysDescr("1.3.6.1.2.1.1.1.0");

std::vector<snmp::OID> ToOIDs(const std::vector<std::string>& texts) {
  std::vector<snmp::OID> oids;
  oids.reserve(texts.size());
  for (const std::string& text : texts) oids.emplace_back(text);
  return oids;
}

// Takes the list by value, so the caller's order is kept.
std::vector<std::string> Sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

// Filters that fix the same rows, in whatever order.
bool SameIndexFilter(const config::Join& a, const config::Join& b) {
  // Set against unset differs, and both unset match. {"2","1"} matches {"1","2"} after sorting.
  if (a.IndexFilter.has_value() != b.IndexFilter.has_value()) return false;
  return !a.IndexFilter || Sorted(*a.IndexFilter) == Sorted(*b.IndexFilter);
}

// Joins that poll alike. The refresh counts are one shared map, so its
// identity is compared; the index column itself is not.
bool SameJoin(const config::Join& a, const config::Join& b) {
  return a.Group == b.Group && a.Refresh.Index == b.Refresh.Index &&
         a.Refresh.Group == b.Refresh.Group && SameIndexFilter(a, b);
}

}  // namespace

// One polling-metrics object shared by every SNMP object this instance creates.
Sources::Sources(config::Sources specs, logger::Logger log,
                 const ticker::IntervalFactory& intervals, std::string bundleVersion,
                 const runtime::Clock& clock)
    : polling_metrics_(metrics::NewPollingMetrics()),
      specs_(std::move(specs)),
      logger_(std::move(log)),
      interval_factory_(intervals),
      bundle_version_(std::move(bundleVersion)),
      clock_(clock) {}

Sources::~Sources() = default;

runtime::Task<errors::Error> Sources::Start(
    runtime::Context ctx, const config::Device& device, const Backends& backends,
    const kit::metrics::Manager& manager,
    const std::map<std::string, std::shared_ptr<metrics::ProbeMetricsUpdates>>& probe_metrics) {
  // Set before anything can fail, so later errors name the device even after a failed Start.
  device_ = {device.Name, device.Host, device.DeviceId};
  const metrics::DeviceDescriptor descriptor{device.Name, device.Host, device.DeviceId};
  if (device.Config.Snmp && device.Config.Snmp->IsEnabled()) {
    auto deviceMetrics = metrics::NewSnmpDeviceMetrics(manager, descriptor.Labels(bundle_version_));
    if (!deviceMetrics) {
      co_return errors::Errorf("error creating device metrics: {}", deviceMetrics.error());
    }
    auto found = probe_metrics.find("snmp");
    // Probe metrics come from the "snmp" entry, null when there is none.
    auto probe = found == probe_metrics.end() ? nullptr : found->second;
    auto make = backends.MakeNewClient(ctx, device, nullptr, probe, "", logger_);
    auto pool = co_await std::move(make);
    // A failed SNMP start returns before gNMI is set up at all.
    if (!pool) co_return pool.error();
    snmp_ = snmp::NewDevice(ctx, *pool, device.Name, **deviceMetrics, polling_metrics_, logger_,
                            clock_);
  }
  if (device.Config.Gnmi && device.Config.Gnmi->Enabled) {
    const auto targets = backends.GnmiTargets(device, logger_, clock_);
    auto made = gnmi::NewDevice(logger_, manager, descriptor, bundle_version_, *targets,
                                device.GnmiClientConfig(), clock_);
    if (!made) co_return made.error();
    gnmi_ = *made;
    // The reader runs as its own labeled task under ctx, and Start does not wait for it.
    runtime::StartLabeledTask(
        ctx, {{"role", "gnmi-reader"}, {"device", device.Name}, {"origin", "sources.Start"}},
        [reader = gnmi_](runtime::Context c) -> runtime::Task<void> {
          auto start = reader->Start(std::move(c));
          co_await std::move(start);
        });
  }
  // An empty Error means success.
  co_return errors::Error();
}

void Sources::SetOIDToReportsLookup(const OIDToReportsLookup* lookup) { oid_to_reports_ = lookup; }

runtime::Task<SysObjectIDAndDescr> Sources::GetSysObjectIDAndDescr() {
  logger_.Debug("sources.GetSysObjectIDAndDescr");
  SysObjectIDAndDescr result;
  if (!snmp_) {
    result.Err = errors::Errorf("device {} has no SNMP to read sysObjectID from", device_.Name);
  } else {
    auto get = snmp_->Get("sources_sysobjectid", {kSysObjectID, kSysDescr});
    auto reply = co_await std::move(get);
    result.Metrics = std::move(reply.Metrics);
    // Metrics are kept even when the read fails. A sysDescr that is not a string stays empty
    // without an error, but a first value that is not an OID is one.
    if (reply.Err) {
      result.Err = reply.Err;
    } else if (!reply.Values || reply.Values->size() != 2) {
      result.Err = errors::New("unexpected number of values returned for sysObjectID and sysDescr");
    } else if (auto oid = snmp::Get<snmp::OID>(&(*reply.Values)[0]); !oid) {
      result.Err = oid.error();
    } else {
      result.SysObjectID = oid->String();
      if (auto descr = snmp::Get<std::string>(&(*reply.Values)[1])) result.SysDescr = *descr;
    }
  }
  logger_.Debug("done with sources.GetSysObjectIDAndDescr");
  co_return result;
}

errors::Result<std::shared_ptr<snmp::Object>> Sources::GetSnmpObject(const std::string& oid,
                                                                     const logger::Logger& log) {
  if (!snmp_) {
    return tl::unexpected(
        errors::Errorf("device {} has no SNMP to poll source {}", device_.Name, oid));
  }
  // Held across the lookup and the creation, so two callers for a new OID do not both build and
  // watch it.
  std::lock_guard lock(object_mutex_);
  const snmp::OID requested(oid);
  if (auto [object, found] = snmp_->Find(requested); found) return object;
  auto source = specs_.Find(oid);
  if (!source) return tl::unexpected(errors::Errorf("unknown object {}", oid));
  // The interval is drawn before the kind is checked, from the spec's period and delay.
  ticker::Interval interval =
      interval_factory_.NewIntervalWithRandomDelay(source->Interval.Period, source->Interval.Delay);

  std::shared_ptr<snmp::Object> object;
  errors::Error cause;
  if (source->Kind == "scalar") {
    object = snmp::NewScalar(source->Name, source->Origin, snmp_->Metrics, polling_metrics_,
                             requested, clock_);
  } else if (source->Kind == "group") {
    object = snmp::NewGroup(source->Name, source->Origin, snmp_->Metrics, polling_metrics_,
                            requested, ToOIDs(source->List), clock_);
  } else if (source->Kind == "table" && source->Join.InUse()) {
    auto table = snmp::join::NewTable(source->Name, source->Origin, snmp::OID(source->OID),
                                      snmp_->Metrics, polling_metrics_, source->Join, log, clock_);
    if (table) object = *table;
    else cause = table.error();
  } else if (source->Kind == "table") {
    object = snmp::NewTable(source->Name, source->Origin, snmp_->Metrics, polling_metrics_,
                            requested, ToOIDs(source->List), clock_);
  } else {
    cause = errors::New("unknown object type");
  }
  // An error reads, e.g., "watch table <oid>: <cause>", and nothing is watched.
  if (cause) return tl::unexpected(errors::Errorf("watch {} {}: {}", source->Kind, oid, cause));
  snmp_->Watch(requested, object, interval);
  return object;
}

void Sources::StopSnmpObject(const std::string& oid) {
  if (snmp_) snmp_->Stop(snmp::OID(oid));
}

errors::Error Sources::StartGnmiSubscription(runtime::Context ctx, const config::Source& source,
                                             std::string_view deviceName) {
  // A source already subscribed leaves err empty, so it counts as a success.
  errors::Error err;
  if (!gnmi_) {
    err = errors::Errorf("device {} has no gNMI to subscribe source {}", device_.Name, source.Name);
  } else if (const gnmi::Subscription subscription = gnmi::NewSubscription(source);
             !gnmi_->IsSubscribed(subscription)) {
    err = gnmi_->Subscribe(std::move(ctx), subscription, deviceName);
  }
  // The outcome is recorded per source name: a failure replaces the previous one, and a success
  // clears it.
  std::lock_guard lock(failure_mutex_);
  if (err) {
    gnmi_failures_[source.Name] = err;
  } else {
    gnmi_failures_.erase(source.Name);
  }
  return err;
}

errors::Error Sources::GnmiFailure(const std::string& name) const {
  std::lock_guard lock(failure_mutex_);
  auto found = gnmi_failures_.find(name);
  // An empty Error when the source has no recorded failure.
  return found == gnmi_failures_.end() ? errors::Error() : found->second;
}

bool Sources::IsGnmiSubscribed(const std::string& name) const {
  // False when the device has no gNMI.
  return gnmi_ && gnmi_->IsSubscribed(gnmi::Subscription{name, "", "", {}});
}

std::optional<config::Source> Sources::Source(const std::string& oid) const {
  return specs_.Find(oid);
}

std::optional<config::Source> Sources::GnmiSource(const std::string& name) const {
  return specs_.FindGnmi(name);
}

void Sources::Update(const std::string& oid, const config::Source& source) {
  // A new OID compares against an empty Source, so the logged diff shows every set field.
  const config::Source previous = specs_.Find(oid).value_or(config::Source{});
  logger_.Info("update source", "oid", oid, "diff",
               ChangeLogText(CompareSources(previous, source)));
  specs_.Update(oid, source);
  // Interval and polling join unchanged: the stored spec is enough and the live object keeps
  // polling as is.
  if (previous.Interval == source.Interval && SameJoin(previous.Join, source.Join)) return;
  if (!snmp_) return;
  const snmp::OID watched(oid);
  if (!SameIndexFilter(previous.Join, source.Join)) {
    // Also a sync under way asks for no more rows of the old filter.
    if (snmp_->SetIndexFilter(watched, source.Join.IndexFilter)) {
      const bool read =
          oid_to_reports_ != nullptr && !oid_to_reports_->GetReportsForOID(oid).empty();
      // No report has read its rows yet: a table built anew gives no first
      // run the rows it polled before.
      if (!read) {
        snmp_->Stop(watched);
        if (auto rebuilt = GetSnmpObject(oid, logger_); !rebuilt) {
          logger_.Error("join table not rebuilt for its new index filter", rebuilt.error(),
                        "oid", oid);
        }
        return;
      }
    }
  }
  // Reached on any interval or join change that did not rebuild the object.
  snmp_->Adjust(watched, interval_factory_.NewIntervalWithRandomDelay(source.Interval.Period,
                                                                      source.Interval.Delay));
}

errors::Error Sources::UpdateGnmi(runtime::Context ctx, const config::Source& source) {
  const config::Source previous = specs_.FindGnmi(source.Name).value_or(config::Source{});
  const std::string interval = kit::gotext::FormatDuration(source.Extra.SampleInterval);
  logger_.Info("update gnmi", "sub", source.Name, "diff",
               ChangeLogText(CompareSources(previous, source)), "interval", interval);
  specs_.UpdateGnmi(source);
  // A resubscription happens only when the interval changed or the source is not subscribed yet.
  if (previous.Extra.SampleInterval == source.Extra.SampleInterval &&
      IsGnmiSubscribed(source.Name)) {
    logger_.Info("not resubscribing because interval is unchanged", "sub", source.Name,
                 "interval", interval);
    return {};
  }
  if (!gnmi_) {
    return errors::Errorf("device {} has no gNMI to subscribe source {}", device_.Name, source.Name);
  }
  return gnmi_->Subscribe(std::move(ctx), gnmi::NewSubscription(source), device_.Name);
}

script::Device Sources::GetDevice() const { return device_; }

void Sources::Lookup(std::string_view oid, scriptvalue::ScriptValueBuilder& out) const {
  if (!snmp_) {
    // None for every OID when the device has no SNMP.
    out.None();
    return;
  }
  snmp_->Lookup(snmp::OID(std::string(oid)), out);
}

gnmi::tree::Publication Sources::Select(std::string_view path, bool withCollectionTime,
                                        scriptvalue::ScriptValueBuilder& out) const {
  if (!gnmi_) {
    out.None();
    // Without gNMI, the publication is 0 and the value is None.
    return 0;
  }
  return gnmi_->Select(path, withCollectionTime, out);
}

// Builds a dict keyed by OID, each holding its polling figures as floats plus a "reports" list of
// the report names reading that OID. The list is empty when no lookup is set.
void Sources::PollingMetrics(scriptvalue::ScriptValueBuilder& out) const {
  const auto deltas = polling_metrics_->GetDeltasByOID();
  out.BeginDict();
  for (const auto& [oid, figures] : deltas) {
    // Requests of no source (the sysObjectID read) belong to no report.
    if (oid.empty()) continue;
    out.Key(oid);
    out.BeginDict();
    for (const auto& [name, value] : figures) {
      out.Key(name);
      out.Float(value);
    }
    out.Key("reports");
    out.BeginList();
    if (oid_to_reports_ != nullptr) {
      for (const auto& report : oid_to_reports_->GetReportsForOID(oid)) out.String(report->Name);
    }
    out.EndList();
    out.EndDict();
  }
  out.EndDict();
}

nlohmann::ordered_json Sources::Inspect(bool fetchMetrics) const {
  nlohmann::ordered_json inspect = nlohmann::ordered_json::object();
  // Only the backends present get a key, so a device with neither gives {}.
  if (gnmi_) inspect["gnmi"] = InspectGnmi(fetchMetrics);
  if (snmp_) inspect["snmp"] = snmp_->Inspect();
  return inspect;
}

nlohmann::ordered_json Sources::InspectGnmi(bool fetchMetrics) const {
  nlohmann::ordered_json inspect = nlohmann::ordered_json::object();
  // Live state is fetched only when asked; otherwise it is an empty object.
  inspect["state"] = fetchMetrics && gnmi_ ? gnmi_->Inspect() : nlohmann::ordered_json::object();
  nlohmann::ordered_json subscriptions = nlohmann::ordered_json::array();
  // Every gNMI path of the specs, each marked by whether its source is subscribed now.
  for (const auto& entry : specs_.InspectGnmiPaths(
           [this](const config::Source& source) { return IsGnmiSubscribed(source.Name); })) {
    subscriptions.push_back(entry);
  }
  inspect["subscriptions"] = std::move(subscriptions);
  return inspect;
}

}  // namespace zendor::device
