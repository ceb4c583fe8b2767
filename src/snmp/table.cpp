#include "snmp/table.h"

#include <algorithm>
#include <mutex>

#include <fmt/ranges.h>

#include "snmp/table_rows.h"

namespace zendor::snmp {

Table::Table(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metrics,
             std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
             std::vector<OID> columnOIDs, const kit::runtime::Clock& clock)
    : PolledObject(std::move(sourceName), std::move(origin), std::move(metrics),
                   std::move(pollingMetrics), std::string(kTable), clock),
      tableOID_(std::move(oid)),
      columnOIDs_(std::move(columnOIDs)) {}

std::size_t Table::Count() const {
  std::shared_lock lock(sync_.Mutex());
  return CountCells(*data_);
}

std::shared_ptr<const snmp::Value> Table::Get(const OID& oid, std::string_view index) const {
  std::shared_lock lock(sync_.Mutex());
  return FindCell(*data_, oid, index);
}

std::vector<std::string> Table::Indexes() const {
  std::shared_lock lock(sync_.Mutex());
  return RowIndexes(*data_);
}

InspectLines Table::Inspect() const {
  std::shared_lock lock(sync_.Mutex());
  return InspectCells(*data_);
}

void Table::Value(ScriptDictBuilder& out) const {
  std::shared_ptr<const Data> data;
  {
    std::shared_lock lock(sync_.Mutex());
    data = data_;
  }
  std::vector<const Data::value_type*> rows;
  rows.reserve(data->size());
  for (const auto& entry : *data) rows.push_back(&entry);
  std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->first < b->first; });
  out.BeginDict();
  for (const auto* row : rows) {
    out.Key(row->first);
    out.BeginDict();
    for (const auto& [column, value] : row->second) {
      out.Key(column);
      value->ScriptValue(out);
    }
    out.EndDict();
  }
  out.EndDict();
}

kit::runtime::Task<std::vector<kit::errors::Error>> Table::Sync(snmp::Client& client,
                                                                std::chrono::nanoseconds period,
                                                                logger::Logger log) {
  metrics::SyncMetrics measured = sourceMetrics_.Monitor();
  const auto start = clock_->Now();
  auto data = std::make_shared<Data>();
  data->reserve(size_);
  Collector collect = [this, &data, start](const snmplib::Variable& pdu) {
    std::string name = pdu.Name.starts_with('.') ? pdu.Name.substr(1) : pdu.Name;
    OID::ColumnIndex at = OID(std::move(name)).Index(tableOID_);
    (*data)[at.Index][at.Column] =
        std::make_shared<const snmp::Value>(OID(at.Column), pdu, start);
    return kit::errors::Error();
  };
  std::vector<kit::errors::Error> errs;
  metrics::SNMPRawMetrics record;
  if (!columnOIDs_.empty()) {
    std::vector<std::string> columns;
    for (const OID& column : columnOIDs_) columns.push_back(column.String());
    log.Debug("table doing multiple walks", "oid", tableOID_.String(), "oids",
              fmt::format("{}", fmt::join(columns, " ")));
    auto walk_all = client.WalkAll(tableOID_, columnOIDs_, collect);
    Client::WalkAllReply reply = co_await std::move(walk_all);
    errs = std::move(reply.Errs);
    record = std::move(reply.Metrics);
  } else {
    log.Debug("table doing single walk", "oid", tableOID_.String());
    auto walk = client.Walk(tableOID_, tableOID_, collect);
    Client::Reply reply = co_await std::move(walk);
    if (reply.Err) errs.push_back(reply.Err);
    record = std::move(reply.Metrics);
  }
  if (!record.FellBackOids.empty()) metrics_.SnmpBulkWalkFallbacks.Inc();
  measured.IncrementReceivedOIDCount(static_cast<std::int64_t>(record.OidsSeen));
  auto swap = [this, &data] {
    size_ = data->size();
    data_ = std::move(data);
  };
  co_return Finish(measured, record, std::move(errs), period, log, swap);
}

std::shared_ptr<Table> NewTable(std::string sourceName, std::string origin,
                                metrics::SnmpDeviceMetrics metrics,
                                std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
                                std::vector<OID> list, const kit::runtime::Clock& clock) {
  return std::make_shared<Table>(std::move(sourceName), std::move(origin), std::move(metrics),
                                 std::move(pollingMetrics), std::move(oid), std::move(list),
                                 clock);
}

}  // namespace zendor::snmp
