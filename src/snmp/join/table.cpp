#include "snmp/join/table.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/kit/runtime/task.h"


namespace zendor::snmp::join {

namespace errors = kit::errors;

Table::Table(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metrics,
             std::shared_ptr<metrics::PollingMetrics> pollingMetrics, join::Index index,
             std::vector<Group> groups, const kit::runtime::Clock& clock)
    : PolledTable(std::move(sourceName), std::move(origin), std::move(metrics),
                  std::move(pollingMetrics), "join.Table", clock, RowOrder::kByIndex),
      index_(std::move(index)),
      group_(std::move(groups)) {}

bool Table::SetIndexFilter(std::optional<std::vector<std::string>> filter) {
  std::lock_guard lock(filterMutex_);
  filter_ = std::move(filter);
  ++filterGeneration_;
  return true;
}

std::uint64_t Table::TakeIndexFilter(const logger::Logger& log) {
  std::optional<std::vector<std::string>> filter;
  {
    std::lock_guard lock(filterMutex_);
    if (filterGeneration_ == appliedGeneration_) return appliedGeneration_;
    appliedGeneration_ = filterGeneration_;
    filter = filter_;
  }
  log.Debug("join table takes a new index filter", "filter",
            filter ? fmt::format("{}", *filter) : "none");
  index_.SetFilter(std::move(filter));
  for (Group& group : group_) group.Forget();
  return appliedGeneration_;
}

bool Table::IndexFilterChangedSince(std::uint64_t generation) const {
  std::lock_guard lock(filterMutex_);
  return filterGeneration_ != generation;
}

kit::runtime::Task<std::vector<errors::Error>> Table::Sync(snmp::Client& client,
                                                           std::chrono::nanoseconds period,
                                                           logger::Logger log) {
  auto locking = syncing_.Lock(kit::runtime::Background());
  kit::runtime::AsyncMutex::Guard syncing = co_await std::move(locking);
  const std::uint64_t generation = TakeIndexFilter(log);
  metrics::SyncMetrics measured = sourceMetrics_.Monitor();
  // The figures of the last step; none when it was served from what it held.
  std::optional<metrics::SNMPRawMetrics> last;
  auto done = [&] { measured.Done(last ? &*last : nullptr, period, log); };
  auto succeeded = [&](const std::string& group) {
    last->Group = group;
    last->Success = true;
    pollingMetrics_->Update(&*last);
    measured.IncrementReceivedOIDCount(static_cast<std::int64_t>(last->OidsSeen));
    measured.IncrementFetchCount();
  };

  auto index_sync = index_.Sync(client, log);
  IndexSync indexes = co_await std::move(index_sync);
  last = std::move(indexes.Metrics);
  if (indexes.Err) {
    log.Error("sync table failed on index sync", indexes.Err, "source", sourceName_);
    measured.IncrementFetchCount();
    measured.Failure();
    if (last) {
      last->Success = false;
      last->Group = "index";
      pollingMetrics_->Update(&*last);
    }
    done();
    // A report that waits for the first poll learns that it failed.
    sync_.Failed(indexes.Err.Message());
    co_return std::vector<errors::Error>{indexes.Err};
  }
  if (last) succeeded("index");

  log.Debug("sync table", "indexes", fmt::format("{}", indexes.Indexes));

  std::shared_ptr<TableCells> cells = CellsForNextPoll();
  // Every row with every column: a size known before the first poll too.
  std::size_t columns = 0;
  for (const Group& group : group_) columns += group.ColumnCount();
  cells->Reserve(indexes.Indexes.size() * columns, indexes.Indexes.size());
  std::vector<std::string> missing;
  // The rows of this sync are no longer wanted: the next sync, which a new
  // filter's re-watch starts at once, asks for the new ones.
  auto superseded = [&] {
    if (!IndexFilterChangedSince(generation)) return false;
    log.Debug("index filter changed during the sync, nothing published");
    KeepUnpublished(std::move(cells));
    done();
    return true;
  };
  for (Group& group : group_) {
    if (superseded()) co_return std::vector<errors::Error>{};
    auto group_sync = group.Sync(client, indexes.Indexes, log);
    GroupSync step = co_await std::move(group_sync);
    last = std::move(step.Metrics);
    if (step.Err) {
      log.Error("failed to sync group", step.Err, "group", group.Name());
      if (last) {
        last->Group = group.Name();
        last->Success = false;
        last->FailureReason = step.Err.Message();
        pollingMetrics_->Update(&*last);
      } else {
        log.Warn("got nil snmpMetrics", "group", group.Name(), "error", step.Err);
      }
      measured.Failure();
      measured.IncrementFetchCount();
      done();
      KeepUnpublished(std::move(cells));
      sync_.Failed(step.Err.Message());
      co_return std::vector<errors::Error>{step.Err};
    }
    if (last) succeeded(group.Name());
    if (!step.Cells) continue;
    for (const join::Value& cell : *step.Cells) {
      if (cell.Value.Type == snmplib::Asn1BER::NoSuchInstance) {
        missing.push_back(fmt::format("{}: {}.{}", group.Name(), cell.OID.String(), cell.Index));
        continue;
      }
      cells->Add(cell.OID.String(), cell.Index, cell.Value, cell.Time);
    }
  }
  if (missing.empty()) {
    log.Debug("done syncing groups");
  } else {
    log.Debug("done syncing groups", "nosuchinstance", fmt::format("{}", missing));
  }

  if (superseded()) co_return std::vector<errors::Error>{};
  cells->Finish();
  measured.Success();
  {
    std::unique_lock lock(sync_.Mutex());
    Publish(cells);
  }
  sync_.Ready();
  done();
  co_return std::vector<errors::Error>{};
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
    if (join.Refresh.Group) count = join.Refresh.Group->Load(name);
    if (!count) return tl::unexpected(errors::Errorf("missing refresh count for {}", name));
    const auto* refresh = std::get_if<std::int64_t>(&*count);
    if (refresh == nullptr) {
      return tl::unexpected(errors::Errorf("invalid refresh count for {}", name));
    }
    std::vector<OID> oids;
    oids.reserve(columns.size());
    for (const std::string& column : columns) oids.emplace_back(column);
    groups.emplace_back(name, table, std::move(oids), *refresh, clock);
  }
  return std::make_shared<Table>(std::move(sourceName), std::move(origin), std::move(metrics),
                                 std::move(pollingMetrics), std::move(*index), std::move(groups),
                                 clock);
}

}  // namespace zendor::snmp::join
