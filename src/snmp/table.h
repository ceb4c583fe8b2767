/*
 * Declares Table, a PolledTable that walks a table OID or a list of its column OIDs. Also declares
 * the NewTable factory, whose clock defaults to the real clock.
 */
#pragma once

#include "snmp/polled_table.h"

namespace zendor::snmp {

// Rows of a table, by one walk of the table or one walk per listed column.
class Table : public PolledTable {
 public:
  // An empty columnOIDs makes Sync do one walk of oid.
  Table(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metrics,
        std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
        std::vector<OID> columnOIDs, const kit::runtime::Clock& clock);

  kit::runtime::Task<std::vector<kit::errors::Error>> Sync(snmp::Client& client,
                                                           std::chrono::nanoseconds period,
                                                           logger::Logger log) override;
  // The same kTable name the constructor hands to PolledTable.
  std::string Type() const override { return std::string(kTable); }

 private:
  // The table's OID.
  OID table_oid_;
  // The column OIDs, when given.
  std::vector<OID> column_oids_;
};

std::shared_ptr<Table> NewTable(std::string sourceName, std::string origin,
                                metrics::SnmpDeviceMetrics metrics,
                                std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
                                std::vector<OID> list,
                                const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::snmp
