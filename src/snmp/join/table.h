#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/join.h"
#include "lib/kit/runtime/async_mutex.h"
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

  // The rows from the next sync on: the fixed rows of filter, or the walked
  // index column without one; every group is fetched afresh for them. A sync
  // under way when the filter changes asks for no more rows and publishes
  // nothing. Safe from any task.
  bool SetIndexFilter(std::optional<std::vector<std::string>> filter) override;

  // Only the poll task may use these while it syncs.
  const join::Index& Index() const { return index_; }
  const std::vector<Group>& Groups() const { return group_; }

 private:
  // Applies a filter set since the previous sync; the filter generation this
  // sync polls for.
  std::uint64_t TakeIndexFilter(const logger::Logger& log);
  bool IndexFilterChangedSince(std::uint64_t generation) const;

  // The steps of Sync, over the measurement of one sync.
  struct Pass;
  // Counts and logs the failed index step; the sync's errors.
  std::vector<kit::errors::Error> IndexFailed(Pass& pass, IndexSync indexes);
  // Counts and logs the failed group step and keeps cells unpublished; the
  // sync's errors.
  std::vector<kit::errors::Error> GroupFailed(Pass& pass, const Group& group, GroupSync step,
                                              std::shared_ptr<TableCells> cells);
  // Empty cells for the next poll, room made for rows with every group's columns.
  std::shared_ptr<TableCells> CellsForRows(std::size_t rows);
  // Whether the index filter changed since the sync began: its cells are then
  // kept unpublished and the sync ends.
  bool Superseded(Pass& pass, std::shared_ptr<TableCells>& cells);
  // Publishes the finished cells and ends the sync as a success.
  void PublishRows(Pass& pass, std::shared_ptr<TableCells>& cells);

  join::Index index_;
  std::vector<Group> group_;
  // A re-watched table's new poll task starts while the old task's sync may
  // still wait for an answer: one sync at a time.
  kit::runtime::AsyncMutex syncing_;
  mutable std::mutex filter_mutex_;
  std::optional<std::vector<std::string>> filter_;  // guarded by filter_mutex_
  std::uint64_t filter_generation_ = 0;              // guarded by filter_mutex_
  std::uint64_t applied_generation_ = 0;             // the syncing task's
};

// A join table over table, from the join's index column (or its index
// filter) and groups. Fails with "missing refresh count for <group>" when a
// group has no refresh count.
kit::errors::Result<std::shared_ptr<Table>> NewTable(
    std::string sourceName, std::string origin, OID table, metrics::SnmpDeviceMetrics metrics,
    std::shared_ptr<metrics::PollingMetrics> pollingMetrics, const config::Join& join,
    const logger::Logger& log, const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::snmp::join
