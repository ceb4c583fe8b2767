#include "snmp/table.h"

#include <mutex>

#include <fmt/ranges.h>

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
  return data_->Count();
}

std::shared_ptr<const snmp::Value> Table::Get(const OID& oid, std::string_view index) const {
  std::shared_lock lock(sync_.Mutex());
  const snmp::Value* value = data_->Find(oid.String(), index);
  // Shares ownership of the whole poll, which is never changed once published.
  return value == nullptr ? nullptr : std::shared_ptr<const snmp::Value>(data_, value);
}

std::shared_ptr<const TableCells> Table::Cells() const {
  std::shared_lock lock(sync_.Mutex());
  return data_;
}

std::vector<std::string> Table::Indexes() const {
  std::shared_lock lock(sync_.Mutex());
  std::vector<std::string> indexes;
  indexes.reserve(data_->RowCount());
  for (std::size_t row = 0; row < data_->RowCount(); ++row) {
    indexes.emplace_back(data_->RowIndex(row));
  }
  return indexes;
}

InspectLines Table::Inspect() const {
  std::shared_lock lock(sync_.Mutex());
  InspectLines lines;
  for (std::size_t row = 0; row < data_->RowCount(); ++row) {
    for (std::uint32_t cell : data_->RowCells(row)) AddInspectLine(lines, data_->At(cell).Value);
  }
  return lines;
}

void Table::Value(scriptvalue::ScriptValueBuilder& out) const {
  std::shared_ptr<const TableCells> data;
  {
    std::shared_lock lock(sync_.Mutex());
    data = data_;
  }
  out.BeginDict();
  for (std::size_t row : data->RowsByIndex()) {
    out.Key(std::string(data->RowIndex(row)));
    out.BeginDict();
    for (std::uint32_t cell : data->RowCells(row)) {
      const snmp::Value& value = data->At(cell).Value;
      out.Key(value.OID.String());
      value.ScriptValue(out);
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
  std::shared_ptr<TableCells> cells = ClearedCells(std::move(spare_));
  Collector collect = [this, &cells, start](const snmplib::Variable& pdu) {
    std::string_view name = pdu.Name;
    if (name.starts_with('.')) name.remove_prefix(1);
    ColumnIndexView at = SplitColumnIndex(name, tableOID_.String());
    cells->Add(at.Column, at.Index, pdu, start);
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
  cells->Finish();
  auto swap = [this, &cells] {
    spare_ = std::const_pointer_cast<TableCells>(std::move(data_));
    data_ = std::move(cells);
  };
  auto finished = Finish(measured, record, std::move(errs), period, log, swap);
  // A failed sync publishes nothing: its cells serve the next one.
  if (cells) spare_ = std::move(cells);
  co_return finished;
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
