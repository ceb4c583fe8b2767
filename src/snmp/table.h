#pragma once

#include "snmp/polled_object.h"
#include "snmp/table_cells.h"

namespace zendor::snmp {

// Rows of a table, by one walk of the table or one walk per listed column.
class Table : public PolledObject {
 public:
  Table(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metrics,
        std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
        std::vector<OID> columnOIDs, const kit::runtime::Clock& clock);

  std::size_t Count() const override;
  // The cell of column oid in row index.
  std::shared_ptr<const snmp::Value> Get(const OID& oid, std::string_view index) const override;
  std::shared_ptr<const TableCells> Cells() const override;
  std::vector<std::string> Indexes() const override;
  InspectLines Inspect() const override;
  kit::runtime::Task<std::vector<kit::errors::Error>> Sync(snmp::Client& client,
                                                           std::chrono::nanoseconds period,
                                                           logger::Logger log) override;
  std::string Type() const override { return std::string(kTable); }
  // Rows in ascending byte order of their index.
  void Value(scriptvalue::ScriptValueBuilder& out) const override;

 private:
  OID tableOID_;
  std::vector<OID> columnOIDs_;
  std::shared_ptr<const TableCells> data_ = std::make_shared<const TableCells>();
  // The cells published before data_, refilled by the next sync once no
  // reader holds them.
  std::shared_ptr<TableCells> spare_;
};

std::shared_ptr<Table> NewTable(std::string sourceName, std::string origin,
                                metrics::SnmpDeviceMetrics metrics,
                                std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
                                std::vector<OID> list,
                                const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::snmp
