/*
 * Implements a polled object that holds a single value. Sync sends one GET for its OID. When the
 * reply carries a variable, Sync builds a timestamped Value that Finish installs under the
 * exclusive lock of sync_. Readers take the shared lock only to copy the pointer. Value objects
 * are const, so they are converted after the lock is released.
 */
#include "snmp/scalar.h"

#include <mutex>

#include "lib/kit/runtime/task.h"

namespace zendor::snmp {

Scalar::Scalar(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metric,
               std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
               const kit::runtime::Clock& clock)
    : PolledObject(std::move(sourceName), std::move(origin), std::move(metric),
                   std::move(pollingMetrics), std::string(kScalar), clock),
      oid_(std::move(oid)) {}

std::size_t Scalar::Count() const {
  std::shared_lock lock(sync_.Mutex());
  // Zero until a sync has stored a value. A later sync with no variable keeps the old value, so
  // the count stays at one.
  return value_ ? 1 : 0;
}

std::shared_ptr<const snmp::Value> Scalar::Get(const OID&, std::string_view) const {
  std::shared_lock lock(sync_.Mutex());
  return value_;
}

InspectLines Scalar::Inspect() const {
  InspectLines lines;
  std::shared_lock lock(sync_.Mutex());
  if (value_) AddInspectLine(lines, *value_);
  return lines;
}

void Scalar::Value(scriptvalue::ScriptValueBuilder& out) const {
  // Get takes and releases the shared lock, and the conversion then runs on the pointer it
  // returned.
  std::shared_ptr<const snmp::Value> value = Get(oid_, "");
  if (value) {
    value->ScriptValue(out);
  } else {
    out.None();
  }
}

kit::runtime::Task<std::vector<kit::errors::Error>> Scalar::Sync(snmp::Client& client,
                                                                 std::chrono::nanoseconds period,
                                                                 logger::Logger log) {
  metrics::SyncMetrics measured = source_metrics_.Monitor();
  auto get = client.Get(oid_);
  Client::GetReply reply = co_await std::move(get);
  std::vector<kit::errors::Error> errs;
  std::function<void()> swap;
  if (reply.Err) {
    errs.push_back(reply.Err);
  } else if (reply.PDU) {
    measured.IncrementReceivedOIDCount(1);
    auto value = std::make_shared<const snmp::Value>(oid_, std::move(*reply.PDU), clock_->Now());
    // Runs inside Finish under the write lock. The Value is built beforehand, so only the pointer
    // assignment happens while the lock is held.
    swap = [this, value] { value_ = value; };
  }
  co_return Finish(measured, reply.Metrics, std::move(errs), period, log, swap);
}

std::shared_ptr<Scalar> NewScalar(std::string sourceName, std::string origin,
                                  metrics::SnmpDeviceMetrics metric,
                                  std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
                                  const kit::runtime::Clock& clock) {
  return std::make_shared<Scalar>(std::move(sourceName), std::move(origin), std::move(metric),
                                  std::move(pollingMetrics), std::move(oid), clock);
}

}  // namespace zendor::snmp
