/*
 * Keeps one device's watched SNMP objects in a map from OID to Handle, each Handle holding the
 * cancel function of a labeled poll task that Watch starts. The task runs a ticker, records each
 * poll's start on the object and calls Object::Sync through the shared client once per tick.
 * Adjust and Stop take the handle out of the map under the mutex and cancel its task after the
 * lock is released; Adjust then hands the same object back to Watch. Get and Walk pass direct
 * requests to the client, and Get puts the answers back in the order of the requested OIDs.
 */
#include "snmp/device.h"

#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "ticker/ticker.h"

namespace zendor::snmp {
namespace {

// The poll task of one object: a sync at once (or after the interval's
// delay), then one per tick. A cancellation is seen only between syncs.
kit::runtime::Task<void> watch(kit::runtime::Context ctx, std::shared_ptr<Object> object,
                               std::shared_ptr<Client> client, ticker::Interval interval,
                               logger::Logger log, const kit::runtime::Clock* clock) {
  ticker::Ticker ticks = ticker::New(interval, *clock);
  auto start = ticks.Start(ctx);
  // Returns after the interval's start delay, or at once when there is none.
  co_await std::move(start);
  // Stopped during the start delay: not one poll more.
  if (ctx.Err()) {
    ticks.Stop();
    co_return;
  }
  log.Info("snmp poller started", "period", interval.Period, "role", "snmp-poller");
  // The reports that read the object move its polls to their ticks.
  object->Polls().SetRephase(ticks.Rephaser());
  for (;;) {
    const auto t0 = clock->Now();
    // Recorded before the sync, so the poll's start time does not depend on how long the sync
    // takes.
    object->Polls().Began(t0, interval.Period);
    auto sync = object->Sync(*client, interval.Period, log);
    // Errors from a sync never end the loop; they are only logged, one line each.
    std::vector<kit::errors::Error> errs = co_await std::move(sync);
    const std::chrono::nanoseconds elapsed = clock->Now() - t0;
    for (const kit::errors::Error& err : errs) {
      log.Debug("synchronizing", "error", err.Message(), "elapsed", elapsed);
    }
    if (errs.empty()) log.Debug("synchronized", "elapsed", elapsed);
    auto tick = ticks.C().Receive(ctx);
    std::optional<ticker::Ticker::TimePoint> ticked = co_await std::move(tick);
    // An empty receive is the only way out of the loop.
    if (!ticked) break;
  }
  log.Info("watch ended, context cancelled");
  // A stopped ticker moves nothing: the hook may stay until the next task's.
  ticks.Stop();
  log.Info("snmp poller stopped", "role", "snmp-poller");
}

}  // namespace

Device::Device(kit::runtime::Context context, std::shared_ptr<snmp::Client> client,
               std::string name, metrics::SnmpDeviceMetrics metrics,
               std::shared_ptr<metrics::PollingMetrics> pollingMetrics, logger::Logger log,
               const kit::runtime::Clock& clock)
    : Name(std::move(name)),
      Metrics(std::move(metrics)),
      PollingMetrics(std::move(pollingMetrics)),
      client_(std::move(client)),
      logger_(std::move(log)),
      context_(std::move(context)),
      clock_(&clock) {}

Device::Handle::Handle(std::shared_ptr<snmp::Object> object, std::function<void()> stop)
    : object(std::move(object)), stop_(std::move(stop)) {}

Device::Handle::Handle(Handle&& other) noexcept
    : object(std::move(other.object)), stop_(std::exchange(other.stop_, nullptr)) {}

Device::Handle& Device::Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // Assigning over a live handle cancels its task first, so no poller is left without an owner.
    Stop();
    object = std::move(other.object);
    stop_ = std::exchange(other.stop_, nullptr);
  }
  return *this;
}

Device::Handle::~Handle() { Stop(); }

void Device::Handle::Stop() {
  // The function is taken out before it runs, so it runs at most once, even if it leads back into
  // Stop.
  if (stop_) std::exchange(stop_, nullptr)();
}

void Device::Watch(const OID& oid, std::shared_ptr<snmp::Object> object,
                   ticker::Interval interval) {
  // A child of the device context: cancelling the device ends every poller, and cancel ends only
  // this one.
  auto [ctx, cancel] = kit::runtime::WithCancel(context_);
  logger::Logger log = logger_.Context({"oid", oid.String()});
  kit::runtime::StartLabeledTask(
      ctx,
      {{"role", "snmp-poller"},
       {"oid", oid.String()},
       {"device", Name},
       {"object_type", object->Type()},
       {"origin", "snmp.Device.Watch"}},
      [object, client = client_, interval, log, clock = clock_](kit::runtime::Context task_ctx) {
        return watch(std::move(task_ctx), object, client, interval, log, clock);
      });
  Handle handle(std::move(object), [log = logger_, oid, cancel = std::move(cancel)] {
    log.Info("stopping handle", "oid", oid.String());
    cancel();
  });
  std::optional<Handle> replaced;
  {
    std::lock_guard lock(mutex_);
    // try_emplace leaves handle untouched when oid is already present, so it is still whole for
    // the assignment below. The moved-from entry has no stop function, so that assignment cancels
    // nothing.
    auto [it, inserted] = objects_.try_emplace(oid, std::move(handle));
    if (!inserted) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(handle);
    }
  }
  // The replaced handle goes out of scope here, outside the lock, and stops
  // its task.
}

void Device::Adjust(const OID& oid, ticker::Interval interval) {
  logger_.Info("adjusting interval");
  std::optional<Handle> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(oid);
    if (it == objects_.end()) return;
    handle = std::move(it->second);
    objects_.erase(it);
  }
  // The old task is cancelled before Watch starts the new one, so there are never two pollers for
  // one object. The handle's destructor then has nothing left to stop.
  handle->Stop();
  Watch(oid, std::move(handle->object), interval);
}

std::pair<std::shared_ptr<snmp::Object>, bool> Device::Stop(const OID& oid) {
  std::optional<Handle> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(oid);
    // An unknown oid returns an empty pointer and false, and stops nothing.
    if (it == objects_.end()) return {nullptr, false};
    handle = std::move(it->second);
    objects_.erase(it);
  }
  handle->Stop();
  return {std::move(handle->object), true};
}

std::pair<std::shared_ptr<snmp::Object>, bool> Device::Find(const OID& oid) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(oid);
  if (it == objects_.end()) return {nullptr, false};
  return {it->second.object, true};
}

bool Device::SetIndexFilter(const OID& oid, std::optional<std::vector<std::string>> filter) {
  auto [object, found] = Find(oid);
  return found && object->SetIndexFilter(std::move(filter));
}

void Device::Lookup(const OID& oid, scriptvalue::ScriptValueBuilder& out) const {
  auto [object, found] = Find(oid);
  if (!found) {
    out.None();
    return;
  }
  object->Value(out);
}

kit::runtime::Task<Device::GetResult> Device::Get(std::string source, std::vector<OID> oids) {
  std::vector<std::optional<snmp::Value>> values(oids.size());
  // Each answer fills only the first position whose OID string equals its name without the leading
  // dot. When an OID is asked for twice, its later positions stay empty. A second answer for the
  // same name replaces the first.
  Collector collect = [&values, &oids, this](const snmplib::Variable& pdu) {
    std::string_view name = pdu.Name;
    if (name.starts_with('.')) name.remove_prefix(1);
    for (std::size_t i = 0; i < oids.size(); ++i) {
      if (oids[i].String() != name) continue;
      // The value keeps the name exactly as the device sent it, dot included.
      values[i].emplace(OID(pdu.Name), pdu, clock_->Now());
      break;
    }
    // Answers that match no position are dropped without an error.
    return kit::errors::Error();
  };
  auto get_all = client_->GetAll(OID(), oids, collect);
  Client::Reply reply = co_await std::move(get_all);
  // Values starts empty, so a failed request returns no values at all.
  GetResult result{std::nullopt, std::move(reply.Metrics), reply.Err};
  result.Metrics.QueryType = std::move(source);
  if (reply.Err) {
    result.Metrics.FailureReason = reply.Err.Message();
    result.Metrics.Success = false;
  } else {
    result.Metrics.Success = true;
    result.Values.emplace();
    for (std::size_t i = 0; i < oids.size(); ++i) {
      if (values[i]) {
        result.Values->push_back(std::move(*values[i]));
        continue;
      }
      // A position with no answer holds NoSuchObject under the undotted requested name, with an
      // empty value and the current time.
      result.Values->emplace_back(
          oids[i], snmplib::Variable{oids[i].String(), snmplib::Asn1BER::NoSuchObject, {}},
          clock_->Now());
    }
  }
  // Polling metrics are updated on success and on failure alike.
  PollingMetrics->Update(&result.Metrics);
  co_return result;
}

kit::runtime::Task<Client::Reply> Device::Walk(OID oid, Collector collect) {
  auto walk = client_->Walk(oid, oid, std::move(collect));
  co_return co_await std::move(walk);
}

std::map<std::string, std::string> Device::Inspect() const {
  std::map<std::string, std::string> origins;
  std::lock_guard lock(mutex_);
  // The lock stays held while each object reports its origin.
  for (const auto& [oid, handle] : objects_) origins[oid.String()] = handle.object->GetOrigin();
  return origins;
}

std::shared_ptr<Device> NewDevice(kit::runtime::Context context,
                                  std::shared_ptr<snmp::Client> client, std::string name,
                                  metrics::SnmpDeviceMetrics metrics,
                                  std::shared_ptr<metrics::PollingMetrics> pollingMetrics,
                                  logger::Logger log, const kit::runtime::Clock& clock) {
  return std::make_shared<Device>(std::move(context), std::move(client), std::move(name),
                                  std::move(metrics), std::move(pollingMetrics), std::move(log),
                                  clock);
}

}  // namespace zendor::snmp
