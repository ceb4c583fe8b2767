#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/join.h"
#include "lib/kit/runtime/clock.h"
#include "snmp/join/group.h"
#include "snmp/join/index.h"
#include "snmp/polled_table.h"

namespace zendor::snmp::join {

// A table whose rows are fetched by exact GETs: the rows come from a walked
// index column or a fixed list, and each named group of columns is fetched
// for exactly those rows. Index and groups refresh on their own countdowns
// and serve what they hold in between, so every successful sync rebuilds the
// whole table.
class Table : public PolledTable {
 public:
  Table(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metrics,
        std::shared_ptr<metrics::PollingMetrics> pollingMetrics, join::Index index,
        std::vector<Group> groups, const kit::runtime::Clock& clock);

  // Indexes and Inspect list the rows (those holding at least one value) in byte order.
  kit::runtime::Task<std::vector<kit::errors::Error>> Sync(snmp::Client& client,
                                                           std::chrono::nanoseconds period,
                                                           logger::Logger log) override;
  std::string Type() const override { return std::string(kJoinTable); }

  // Only the poll task may use these while it syncs.
  const join::Index& Index() const { return index_; }
  const std::vector<Group>& Groups() const { return group_; }

 private:
  join::Index index_;
  std::vector<Group> group_;
};

// A join table over table, from the join's index column (or its index
// filter) and groups. Fails with "missing refresh count for <group>" when a
// group has no refresh count.
kit::errors::Result<std::shared_ptr<Table>> NewTable(
    std::string sourceName, std::string origin, OID table, metrics::SnmpDeviceMetrics metrics,
    std::shared_ptr<metrics::PollingMetrics> pollingMetrics, const config::Join& join,
    const logger::Logger& log, const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::snmp::join
