/*
 * Polls one SNMP group and keeps its values as a map from OID text to value. Sync fetches either
 * the listed specific OIDs through one GetAll or the whole group through one walk, filling a fresh
 * map. Only a reply without error hands Finish the swap that installs that map. Readers take the
 * shared lock of sync_ just long enough to reach the current map. Because a held map is never
 * changed, only replaced whole, a reader can keep using it after the lock is gone.
 */
#include "snmp/group.h"

#include <mutex>

#include "lib/kit/runtime/task.h"

namespace zendor::snmp {

Group::Group(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metric,
             std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
             std::vector<OID> specificOIDs, const kit::runtime::Clock& clock)
    : PolledObject(std::move(sourceName), std::move(origin), std::move(metric),
                   std::move(pollingMetrics), std::string(kGroup), clock),
      table_oid_(std::move(oid)),
      specific_oids_(std::move(specificOIDs)) {}

std::size_t Group::Count() const {
  std::shared_lock lock(sync_.Mutex());
  return data_->size();
}

// The aliasing constructor points at the single value but owns the whole map, so the result stays
// valid after a later Sync replaces data_. The index argument is not used.
std::shared_ptr<const snmp::Value> Group::Get(const OID& oid, std::string_view) const {
  std::shared_lock lock(sync_.Mutex());
  auto it = data_->find(oid.String());
  return it == data_->end() ? nullptr : std::shared_ptr<const snmp::Value>(data_, &it->second);
}

InspectLines Group::Inspect() const {
  InspectLines lines;
  std::shared_lock lock(sync_.Mutex());
  for (const auto& [oid, value] : *data_) AddInspectLine(lines, value);
  return lines;
}

void Group::Value(scriptvalue::ScriptValueBuilder& out) const {
  std::shared_ptr<const Data> data;
  {
    std::shared_lock lock(sync_.Mutex());
    data = data_;
  }
  out.BeginDict();
  for (const auto& [oid, value] : *data) {
    out.Key(oid);
    value.ScriptValue(out);
  }
  out.EndDict();
}

kit::runtime::Task<std::vector<kit::errors::Error>> Group::Sync(snmp::Client& client,
                                                                std::chrono::nanoseconds period,
                                                                logger::Logger log) {
  metrics::SyncMetrics measured = source_metrics_.Monitor();
  // One start time is stamped on every value of this sync.
  const auto start = clock_->Now();
  auto data = std::make_shared<Data>();
  Collector collect = [&data, start](const snmplib::Variable& pdu) {
    // NoSuchInstance answers are left out of the map, so Get returns null for them.
    if (pdu.Type == snmplib::Asn1BER::NoSuchInstance) return kit::errors::Error();
    std::string name = pdu.Name.starts_with('.') ? pdu.Name.substr(1) : pdu.Name;
    snmp::Value value(OID(name), pdu, start);
    // When a name is answered twice, the later binding wins.
    data->insert_or_assign(std::move(name), std::move(value));
    return kit::errors::Error();
  };
  Client::Reply reply;
  if (!specific_oids_.empty()) {
    auto get_all = client.GetAll(table_oid_, specific_oids_, collect);
    reply = co_await std::move(get_all);
    // The fallback counter rises once per sync, however many OIDs fell back.
    if (!reply.Metrics.FellBackOids.empty()) metrics_.SnmpGetAllFallbacks.Inc();
  } else {
    auto walk = client.Walk(table_oid_, table_oid_, collect);
    reply = co_await std::move(walk);
    if (!reply.Metrics.FellBackOids.empty()) metrics_.SnmpBulkWalkFallbacks.Inc();
  }
  std::vector<kit::errors::Error> errs;
  std::function<void()> swap;
  // On error, swap stays empty, so Finish gets no replacement map.
  if (reply.Err) {
    errs.push_back(reply.Err);
  } else {
    measured.IncrementReceivedOIDCount(static_cast<std::int64_t>(reply.Metrics.OidsSeen));
    // swap refers to data in this coroutine frame, so it is only usable until the co_return below
    // completes.
    swap = [this, &data] { data_ = std::move(data); };
  }
  co_return Finish(measured, reply.Metrics, std::move(errs), period, log, swap);
}

std::shared_ptr<Group> NewGroup(std::string sourceName, std::string origin,
                                metrics::SnmpDeviceMetrics metric,
                                std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
                                std::vector<OID> list, const kit::runtime::Clock& clock) {
  return std::make_shared<Group>(std::move(sourceName), std::move(origin), std::move(metric),
                                 std::move(pollingMetrics), std::move(oid), std::move(list),
                                 clock);
}

}  // namespace zendor::snmp
