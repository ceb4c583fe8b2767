#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/join.h"
#include "lib/kit/runtime/clock.h"
#include "snmp/join/group.h"
#include "snmp/join/index.h"
#include "snmp/polled_object.h"
#include "snmp/table_cells.h"

namespace zendor::snmp::join {

// A table whose rows are fetched by exact GETs: the rows come from a walked
// index column or a fixed list, and each named group of columns is fetched
// for exactly those rows. Index and groups refresh on their own countdowns
// and serve what they hold in between, so every successful sync rebuilds the
// whole table.
class Table : public PolledObject {
 public:
  Table(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metrics,
        std::shared_ptr<metrics::PollingMetrics> pollingMetrics, join::Index index,
        std::vector<Group> groups, const kit::runtime::Clock& clock);

  std::size_t Count() const override;
  // The cell of column oid in row index.
  std::shared_ptr<const snmp::Value> Get(const OID& oid, std::string_view index) const override;
  std::shared_ptr<const TableCells> Cells() const override;
  // Rows holding at least one value, in byte order.
  std::vector<std::string> Indexes() const override;
  InspectLines Inspect() const override;
  kit::runtime::Task<std::vector<kit::errors::Error>> Sync(snmp::Client& client,
                                                           std::chrono::nanoseconds period,
                                                           logger::Logger log) override;
  std::string Type() const override { return std::string(kJoinTable); }
  void Value(scriptvalue::ScriptValueBuilder& out) const override;

  // Only the poll task may use these while it syncs.
  const join::Index& Index() const { return index_; }
  const std::vector<Group>& Groups() const { return group_; }

 private:
  join::Index index_;
  std::vector<Group> group_;
  std::shared_ptr<const TableCells> data_ = std::make_shared<const TableCells>();
  // The cells published before data_, refilled by the next sync once no
  // reader holds them.
  std::shared_ptr<TableCells> spare_;
};

// A join table over table, from the join's index column (or its index
// filter) and groups. Fails with "missing refresh count for <group>" when a
// group has no refresh count.
kit::errors::Result<std::shared_ptr<Table>> NewTable(
    std::string sourceName, std::string origin, OID table, metrics::SnmpDeviceMetrics metrics,
    std::shared_ptr<metrics::PollingMetrics> pollingMetrics, const config::Join& join,
    const logger::Logger& log, const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::snmp::join
