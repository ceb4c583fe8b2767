/*
 * Keeps one destination's queued batches along with running counts of batches, records and
 * estimated bytes. Push queues a batch and then evicts the oldest while over bounds. Release
 * undoes the counts on every removal, and TakeDropped hands the eviction sum to the logger.
 */
#include "export/store.h"

#include <string>
#include <variant>

#include "lib/kit/runtime/task.h"

namespace zendor::exporter {

namespace runtime = kit::runtime;

namespace {

std::size_t Heap(const std::string& text) {
  // Short texts live inside the string itself.
  return text.capacity() > 15 ? text.capacity() + 1 : 0;
}

std::size_t Footprint(const record::Field& field) {
  std::size_t bytes = sizeof(field) + Heap(field.Label);
  if (const auto* text = std::get_if<std::string>(&field.Value)) bytes += Heap(*text);
  if (const auto* raw = std::get_if<record::Bytes>(&field.Value)) bytes += Heap(raw->Data);
  return bytes;
}

}  // namespace

std::size_t Footprint(const std::vector<record::Record>& records) {
  std::size_t bytes = sizeof(records);
  for (const record::Record& record : records) {
    bytes += sizeof(record) + Heap(record.Name);
    // Unused capacity in Fields is memory held too, so it is counted.
    bytes += (record.Fields.capacity() - record.Fields.size()) * sizeof(record::Field);
    for (const record::Field& field : record.Fields) bytes += Footprint(field);
  }
  return bytes;
}

bool Store::Push(Batch batch, Bounds bounds, std::chrono::system_clock::time_point now) {
  Counts& counts = *counts_;
  const std::size_t records = batch ? batch->size() : 0;
  const std::size_t bytes = batch ? Footprint(*batch) : 0;
  // Counted before it can be taken, so a receive never subtracts first.
  counts.batches += 1;
  counts.records += records;
  counts.bytes += bytes;
  // TrySend fails once the store is closed; the counts are then undone and the batch is not kept.
  if (!queue_.TrySend(Held{std::move(batch), bytes})) {
    counts.batches -= 1;
    counts.records -= records;
    counts.bytes -= bytes;
    return false;
  }
  std::size_t pushed_out = 0;
  // Requiring more than one batch keeps the newest even when it alone exceeds bounds. For example,
  // with a bound of 100 records, 80 held and 50 pushed, batches go from the oldest until the count
  // is at most 100 or one batch is left.
  while (counts.batches.load() > 1 &&
         (counts.records.load() > bounds.records || counts.bytes.load() > bounds.bytes)) {
    std::optional<Held> oldest = queue_.TryReceive();
    if (!oldest) break;
    Batch gone = Release(counts, std::move(*oldest));
    pushed_out += gone ? gone->size() : 0;
  }
  if (pushed_out == 0) return true;
  lost_ += pushed_out;
  std::lock_guard lock(dropped_mu_);
  // since is set only by the first drop after a TakeDropped, so it marks when the current sum
  // began.
  if (dropped_.records == 0) dropped_.since = now;
  dropped_.records += pushed_out;
  return true;
}

runtime::Task<std::optional<Batch>> Store::Receive(runtime::Context ctx) const {
  // counts is copied as a shared pointer so the coroutine keeps it alive across the await.
  auto counts = counts_;
  auto receive = queue_.Receive(std::move(ctx));
  std::optional<Held> held = co_await std::move(receive);
  if (!held) co_return std::nullopt;
  co_return Release(*counts, std::move(*held));
}

std::optional<Batch> Store::TryReceive() const {
  std::optional<Held> held = queue_.TryReceive();
  if (!held) return std::nullopt;
  return Release(*counts_, std::move(*held));
}

Store::Dropped Store::TakeDropped() {
  std::lock_guard lock(dropped_mu_);
  return std::exchange(dropped_, Dropped{});
}

Batch Store::Release(Counts& counts, Held held) {
  counts.batches -= 1;
  counts.records -= held.batch ? held.batch->size() : 0;
  counts.bytes -= held.bytes;
  return std::move(held.batch);
}

}  // namespace zendor::exporter
