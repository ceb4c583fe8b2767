#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/polled_object.h"
#include "snmp/table_cells.h"

namespace zendor::snmp {

// What a polled table and a joined table share: the published poll and the
// readers over it. A poll, once published, is never changed.
class PolledTable : public PolledObject {
 public:
  std::size_t Count() const override;
  // The cell of column oid in row index.
  std::shared_ptr<const snmp::Value> Get(const OID& oid, std::string_view index) const override;
  std::shared_ptr<const TableCells> Cells() const override;
  std::vector<std::string> Indexes() const override;
  InspectLines Inspect() const override;
  // Rows in ascending byte order of their index.
  void Value(scriptvalue::ScriptValueBuilder& out) const override;

 protected:
  // In which order Indexes and Inspect list the rows.
  enum class RowOrder { kPolled, kByIndex };

  PolledTable(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metrics,
              std::shared_ptr<metrics::PollingMetrics> pollingMetrics, std::string kind,
              const kit::runtime::Clock& clock, RowOrder order);

  // Empty cells for the next poll, sized as the published one, reusing the
  // storage of the poll before it when no reader holds it any more.
  std::shared_ptr<TableCells> CellsForNextPoll();
  // Publishes cells (taking them) and keeps the poll it replaces for reuse.
  // Holds the write lock of sync_.
  void Publish(std::shared_ptr<TableCells>& cells);
  // Keeps the cells of a poll that was not published for reuse.
  void KeepUnpublished(std::shared_ptr<TableCells> cells);

 private:
  std::vector<std::size_t> Rows(const TableCells& data) const;

  const RowOrder order_;
  std::shared_ptr<const TableCells> data_ = std::make_shared<const TableCells>();
  std::shared_ptr<TableCells> spare_;
};

}  // namespace zendor::snmp
