/*
 * Polls one SNMP table and publishes its cells. Sync takes a cell set from CellsForNextPoll and
 * walks either the whole table OID or each listed column OID. It adds every received binding to
 * the set, split into column and index. It then finishes the set and hands it to Finish, whose
 * swap closure publishes it. A set left unpublished is kept for the next poll.
 */
#include "snmp/table.h"

#include <fmt/ranges.h>

#include "lib/kit/runtime/task.h"

namespace zendor::snmp {

Table::Table(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metrics,
             std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
             std::vector<OID> columnOIDs, const kit::runtime::Clock& clock)
    : PolledTable(std::move(sourceName), std::move(origin), std::move(metrics),
                  std::move(pollingMetrics), std::string(kTable), clock, RowOrder::kPolled),
      table_oid_(std::move(oid)),
      column_oids_(std::move(columnOIDs)) {}

kit::runtime::Task<std::vector<kit::errors::Error>> Table::Sync(snmp::Client& client,
                                                                std::chrono::nanoseconds period,
                                                                logger::Logger log) {
  metrics::SyncMetrics measured = source_metrics_.Monitor();
  const auto start = clock_->Now();
  std::shared_ptr<TableCells> cells = CellsForNextPoll();
  // Every cell of one poll gets start, the time the poll began. A leading dot is dropped before
  // the name is split against the table OID text; Add still sees the received name, dot included.
  // The collector always returns an empty Error.
  Collector collect = [this, &cells, start](const snmplib::Variable& pdu) {
    std::string_view name = pdu.Name;
    if (name.starts_with('.')) name.remove_prefix(1);
    ColumnIndexView at = SplitColumnIndex(name, table_oid_.String());
    cells->Add(at.Column, at.Index, pdu, start);
    return kit::errors::Error();
  };
  std::vector<kit::errors::Error> errs;
  metrics::SNMPRawMetrics record;
  // With column OIDs, WalkAll may return several errors. Otherwise a single walk of the table OID
  // yields at most one error.
  if (!column_oids_.empty()) {
    std::vector<std::string> columns;
    for (const OID& column : column_oids_) columns.push_back(column.String());
    log.Debug("table doing multiple walks", "oid", table_oid_.String(), "oids",
              fmt::format("{}", fmt::join(columns, " ")));
    auto walk_all = client.WalkAll(table_oid_, column_oids_, collect);
    Client::WalkAllReply reply = co_await std::move(walk_all);
    errs = std::move(reply.Errs);
    record = std::move(reply.Metrics);
  } else {
    log.Debug("table doing single walk", "oid", table_oid_.String());
    auto walk = client.Walk(table_oid_, table_oid_, collect);
    Client::Reply reply = co_await std::move(walk);
    if (reply.Err) errs.push_back(reply.Err);
    record = std::move(reply.Metrics);
  }
  // Counts one fallback for the poll however many OIDs fell back.
  if (!record.FellBackOids.empty()) metrics_.SnmpBulkWalkFallbacks.Inc();
  measured.IncrementReceivedOIDCount(static_cast<std::int64_t>(record.OidsSeen));
  // Finishing before Finish gives the published set its row grouping and lookup slots.
  cells->Finish();
  // cells is captured by reference, so the check after Finish sees cells as Publish leaves it.
  auto swap = [this, &cells] { Publish(cells); };
  auto finished = Finish(measured, record, std::move(errs), period, log, swap);
  // A failed sync publishes nothing: its cells serve the next one.
  if (cells) KeepUnpublished(std::move(cells));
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
