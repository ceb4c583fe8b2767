/*
 * Implements reads over a table's published poll and the hand-over of cell storage between polls.
 * Readers take the shared lock of sync_ only to reach data_. A published TableCells is never
 * changed, so Cells and Value keep reading after the lock is released. A poll fills the cells from
 * CellsForNextPoll. Then either Publish swaps them in, turning the old poll into spare_, or
 * KeepUnpublished stores them as spare_.
 */
#include "snmp/polled_table.h"

#include <mutex>
#include <numeric>

namespace zendor::snmp {

PolledTable::PolledTable(std::string sourceName, std::string origin,
                         metrics::SnmpDeviceMetrics metrics,
                         std::shared_ptr<metrics::PollingMetrics> pollingMetrics, std::string kind,
                         const kit::runtime::Clock& clock, RowOrder order)
    : PolledObject(std::move(sourceName), std::move(origin), std::move(metrics),
                   std::move(pollingMetrics), std::move(kind), clock),
      order_(order) {}

std::size_t PolledTable::Count() const {
  std::shared_lock lock(sync_.Mutex());
  return data_->Count();
}

std::shared_ptr<const snmp::Value> PolledTable::Get(const OID& oid, std::string_view index) const {
  std::shared_lock lock(sync_.Mutex());
  const TableCells::Cell* cell = data_->Find(oid.String(), index);
  // Copies the cell into a new Value, so the result stays valid after a later publish.
  return cell == nullptr ? nullptr : std::make_shared<const snmp::Value>(data_->ToValue(*cell));
}

std::shared_ptr<const TableCells> PolledTable::Cells() const {
  std::shared_lock lock(sync_.Mutex());
  return data_;
}

std::vector<std::size_t> PolledTable::Rows(const TableCells& data) const {
  // kPolled lists rows in stored order, 0 to RowCount - 1; three rows give 0, 1, 2.
  if (order_ == RowOrder::kByIndex) return data.RowsByIndex();
  std::vector<std::size_t> rows(data.RowCount());
  std::iota(rows.begin(), rows.end(), 0);
  return rows;
}

std::vector<std::string> PolledTable::Indexes() const {
  std::shared_lock lock(sync_.Mutex());
  std::vector<std::string> indexes;
  indexes.reserve(data_->RowCount());
  for (std::size_t row : Rows(*data_)) indexes.emplace_back(data_->RowIndex(row));
  return indexes;
}

InspectLines PolledTable::Inspect() const {
  std::shared_lock lock(sync_.Mutex());
  InspectLines lines;
  for (std::size_t row : Rows(*data_)) {
    for (std::uint32_t cell : data_->RowCells(row)) {
      AddInspectLine(lines, data_->ToValue(data_->At(cell)));
    }
  }
  return lines;
}

void PolledTable::Value(scriptvalue::ScriptValueBuilder& out) const {
  std::shared_ptr<const TableCells> data = Cells();
  out.BeginDict();
  // Rows are always taken by index here, whatever order_ is, and are read without the lock through
  // the pointer from Cells.
  for (std::size_t row : data->RowsByIndex()) {
    out.Key(std::string(data->RowIndex(row)));
    out.BeginDict();
    for (std::uint32_t cell : data->RowCells(row)) {
      const TableCells::Cell& held = data->At(cell);
      out.Key(std::string(data->ColumnOID(held.Column)));
      TypedScriptValue(data->Typed(held), out);
    }
    out.EndDict();
  }
  out.EndDict();
}

std::shared_ptr<TableCells> PolledTable::CellsForNextPoll() {
  std::shared_ptr<TableCells> cells = ClearedCells(std::move(spare_));
  // Only this task publishes: the published poll needs no lock here.
  cells->Reserve(data_->Added(), data_->RowCount());
  return cells;
}

void PolledTable::Publish(std::shared_ptr<TableCells>& cells) {
  // Readers may still hold the outgoing poll through Cells. It only becomes spare_ here and is
  // cleared later by CellsForNextPoll.
  spare_ = std::const_pointer_cast<TableCells>(std::move(data_));
  data_ = std::move(cells);
}

void PolledTable::KeepUnpublished(std::shared_ptr<TableCells> cells) { spare_ = std::move(cells); }

}  // namespace zendor::snmp
