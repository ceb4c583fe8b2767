/*
 * Polls a join table as an index step and then one step per group, in order, over the rows that
 * index gives. Syncs run one at a time behind syncing_. At its start a sync applies any index
 * filter set since the previous one; each SetIndexFilter bumps a generation under filter_mutex_. A
 * sync abandons its cells if the generation moves before a group step or before publishing. A
 * failed step ends the sync and reports it through sync_.Failed. A Pass records every step, and
 * its destructor closes the measurement on every exit.
 */
#include "snmp/join/table.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/kit/runtime/task.h"

namespace zendor::snmp::join {

namespace errors = kit::errors;

namespace {

// Adds a group's values to cells; a row the agent lacks is named in missing.
void AddCells(const std::string& group, const Values& values, TableCells& cells,
              std::vector<std::string>& missing) {
  // A group with no cells yet adds nothing.
  if (!values) return;
  for (const join::Value& cell : *values) {
    if (cell.Value.Type == snmplib::Asn1BER::NoSuchInstance) {
      // For example "traffic: 1.3.6.1.2.1.2.2.1.10.7" for the column 1.3.6.1.2.1.2.2.1.10 and row
      // 7.
      missing.push_back(fmt::format("{}: {}.{}", group, cell.OID.String(), cell.Index));
      continue;
    }
    cells.Add(cell.OID.String(), cell.Index, cell.Value, cell.Time);
  }
}

}  // namespace

Table::Table(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metrics,
             std::shared_ptr<metrics::PollingMetrics> pollingMetrics, join::Index index,
             std::vector<Group> groups, const kit::runtime::Clock& clock)
    : PolledTable(std::move(sourceName), std::move(origin), std::move(metrics),
                  std::move(pollingMetrics), "join.Table", clock, RowOrder::kByIndex),
      index_(std::move(index)),
      group_(std::move(groups)) {}

bool Table::SetIndexFilter(std::optional<std::vector<std::string>> filter) {
  std::lock_guard lock(filter_mutex_);
  filter_ = std::move(filter);
  // The generation bumps even for an unchanged filter, which makes a running sync drop its result.
  // The filter itself is applied only at the next sync's start.
  ++filter_generation_;
  return true;
}

std::uint64_t Table::TakeIndexFilter(const logger::Logger& log) {
  std::optional<std::vector<std::string>> filter;
  {
    std::lock_guard lock(filter_mutex_);
    // With no new filter, index and group state are left alone.
    if (filter_generation_ == applied_generation_) return applied_generation_;
    applied_generation_ = filter_generation_;
    // The filter is copied under the lock and applied outside it.
    filter = filter_;
  }
  log.Debug("join table takes a new index filter", "filter",
            filter ? fmt::format("{}", *filter) : "none");
  index_.SetFilter(std::move(filter));
  // Every group drops its held cells, so the first sync under the new rows fetches each one
  // regardless of its countdown.
  for (Group& group : group_) group.Forget();
  return applied_generation_;
}

bool Table::IndexFilterChangedSince(std::uint64_t generation) const {
  std::lock_guard lock(filter_mutex_);
  return filter_generation_ != generation;
}

// One sync's measurement: its sync metrics and the figures of its latest
// step, none when that step was served from what it held. The sync ends
// with the pass, by whichever exit Sync takes.
struct Table::Pass {
  // last is null when the latest step was served from held data.
  ~Pass() { measured.Done(last ? &*last : nullptr, period, log); }

  metrics::SyncMetrics measured;
  metrics::PollingMetrics& polling;
  std::chrono::nanoseconds period;
  const logger::Logger& log;
  // The filter generation the sync polls for.
  std::uint64_t generation;
  std::optional<metrics::SNMPRawMetrics> last = std::nullopt;

  // The step named step made its request, if figures say it did: counted as a
  // fetch that succeeded.
  void Succeeded(const std::string& step, std::optional<metrics::SNMPRawMetrics> figures) {
    // last is overwritten even with nullopt, so it always reflects the latest step.
    last = std::move(figures);
    if (!last) return;
    last->Group = step;
    last->Success = true;
    polling.Update(&*last);
    measured.IncrementReceivedOIDCount(static_cast<std::int64_t>(last->OidsSeen));
    measured.IncrementFetchCount();
  }
};

kit::runtime::Task<std::vector<errors::Error>> Table::Sync(snmp::Client& client,
                                                           std::chrono::nanoseconds period,
                                                           logger::Logger log) {
  // Syncs are serialized, so index_, group_ and the applied generation are touched by one sync at
  // a time.
  auto locking = syncing_.Lock(kit::runtime::Background());
  kit::runtime::AsyncMutex::Guard syncing = co_await std::move(locking);
  // Taken before any request; every Superseded check compares against it.
  const std::uint64_t generation = TakeIndexFilter(log);
  Pass pass{.measured = source_metrics_.Monitor(),
            .polling = *polling_metrics_,
            .period = period,
            .log = log,
            .generation = generation};

  auto index_sync = index_.Sync(client, log);
  IndexSync indexes = co_await std::move(index_sync);
  if (indexes.Err) co_return IndexFailed(pass, std::move(indexes));
  pass.Succeeded("index", std::move(indexes.Metrics));
  log.Debug("sync table", "indexes", fmt::format("{}", indexes.Indexes));

  // Example: 4 rows with groups of 2 and 3 columns reserve 20 cells.
  std::shared_ptr<TableCells> cells = CellsForRows(indexes.Indexes.size());
  std::vector<std::string> missing;
  for (Group& group : group_) {
    // Checked before each group, so a filter change stops further requests.
    if (Superseded(pass, cells)) co_return std::vector<errors::Error>{};
    auto group_sync = group.Sync(client, indexes.Indexes, log);
    GroupSync step = co_await std::move(group_sync);
    if (step.Err) co_return GroupFailed(pass, group, std::move(step), std::move(cells));
    pass.Succeeded(group.Name(), std::move(step.Metrics));
    // Cells may be ones held from an earlier sync when that group's countdown was not due.
    AddCells(group.Name(), step.Cells, *cells, missing);
  }
  if (missing.empty()) {
    log.Debug("done syncing groups");
  } else {
    log.Debug("done syncing groups", "nosuchinstance", fmt::format("{}", missing));
  }
  // A last check, because the final group's await could have crossed a filter change.
  if (Superseded(pass, cells)) co_return std::vector<errors::Error>{};
  PublishRows(pass, cells);
  co_return std::vector<errors::Error>{};
}

std::vector<errors::Error> Table::IndexFailed(Pass& pass, IndexSync indexes) {
  pass.log.Error("sync table failed on index sync", indexes.Err, "source", source_name_);
  pass.last = std::move(indexes.Metrics);
  // The fetch counts as failed even when the index step gave no figures.
  pass.measured.IncrementFetchCount();
  pass.measured.Failure();
  if (pass.last) {
    pass.last->Success = false;
    pass.last->Group = "index";
    pass.polling.Update(&*pass.last);
  }
  // A report that waits for the first poll learns that it failed.
  sync_.Failed(indexes.Err.Message());
  return {indexes.Err};
}

std::vector<errors::Error> Table::GroupFailed(Pass& pass, const Group& group, GroupSync step,
                                              std::shared_ptr<TableCells> cells) {
  pass.log.Error("failed to sync group", step.Err, "group", group.Name());
  pass.last = std::move(step.Metrics);
  if (pass.last) {
    pass.last->Group = group.Name();
    pass.last->Success = false;
    pass.last->FailureReason = step.Err.Message();
    pass.polling.Update(&*pass.last);
  } else {
    pass.log.Warn("got nil snmpMetrics", "group", group.Name(), "error", step.Err);
  }
  pass.measured.Failure();
  pass.measured.IncrementFetchCount();
  // Nothing from this sync is published.
  KeepUnpublished(std::move(cells));
  sync_.Failed(step.Err.Message());
  return {step.Err};
}

std::shared_ptr<TableCells> Table::CellsForRows(std::size_t rows) {
  std::shared_ptr<TableCells> cells = CellsForNextPoll();
  // Every row with every column: a size known before the first poll too.
  std::size_t columns = 0;
  for (const Group& group : group_) columns += group.ColumnCount();
  cells->Reserve(rows * columns, rows);
  return cells;
}

bool Table::Superseded(Pass& pass, std::shared_ptr<TableCells>& cells) {
  // The rows of this sync are no longer wanted: the next sync, which a new
  // filter's re-watch starts at once, asks for the new ones.
  if (!IndexFilterChangedSince(pass.generation)) return false;
  pass.log.Debug("index filter changed during the sync, nothing published");
  KeepUnpublished(std::move(cells));
  return true;
}

void Table::PublishRows(Pass& pass, std::shared_ptr<TableCells>& cells) {
  cells->Finish();
  pass.measured.Success();
  {
    // Publish happens under the exclusive lock of sync_, and Ready is called only after that lock
    // is released.
    std::unique_lock lock(sync_.Mutex());
    Publish(cells);
  }
  sync_.Ready();
}

errors::Result<std::shared_ptr<Table>> NewTable(
    std::string sourceName, std::string origin, OID table, metrics::SnmpDeviceMetrics metrics,
    std::shared_ptr<metrics::PollingMetrics> pollingMetrics, const config::Join& join,
    const logger::Logger& log, const kit::runtime::Clock& clock) {
  std::optional<join::Index> index;
  if (!join.IndexFilter) {
    index.emplace(table, OID(join.Index), join.Refresh.Index);
  } else {
    log.Debug("NewTable sets index filter", "index", join.Index, "filter",
              fmt::format("{}", *join.IndexFilter));
    index.emplace(table, OID(join.Index), join.Refresh.Index, *join.IndexFilter);
  }
  std::vector<Group> groups;
  groups.reserve(join.Group.size());
  for (const auto& [name, columns] : join.Group) {
    std::optional<config::YamlValue> count;
    // Missing refresh settings for groups give the same error as a missing name.
    if (join.Refresh.Group) count = join.Refresh.Group->Load(name);
    if (!count) return tl::unexpected(errors::Errorf("missing refresh count for {}", name));
    // Only an int64 count is accepted; any other YAML value fails.
    const auto* refresh = std::get_if<std::int64_t>(&*count);
    if (refresh == nullptr) {
      return tl::unexpected(errors::Errorf("invalid refresh count for {}", name));
    }
    std::vector<OID> oids;
    oids.reserve(columns.size());
    for (const std::string& column : columns) oids.emplace_back(column);
    groups.emplace_back(name, table, std::move(oids), *refresh, clock);
  }
  // Both branches above emplace the index.
  return std::make_shared<Table>(std::move(sourceName), std::move(origin), std::move(metrics),
                                 std::move(pollingMetrics), std::move(*index), std::move(groups),
                                 clock);
}

}  // namespace zendor::snmp::join
