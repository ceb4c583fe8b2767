#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "export/exporter.h"
#include "lib/kit/runtime/channel.h"

namespace zendor::exporter {

// A batch's size in memory, estimated from its records and fields.
std::size_t Footprint(const std::vector<record::Record>& records);

// What one destination of a Multi has been handed and has not yet taken,
// bounded by records and by memory, never by batches: a fleet's report runs
// are many small batches, and a destination that keeps up on average must
// ride out their bursts. Past a bound the oldest batches go. One sender
// (Push) and one receiver; safe across threads.
class Store {
 public:
  struct Bounds {
    std::size_t records;
    std::size_t bytes;
  };
  // Records pushed out and when the first of them went.
  struct Dropped {
    std::size_t records = 0;
    std::chrono::system_clock::time_point since;
  };

  // Never waits. Queues the batch and, while the store holds more than
  // bounds allow, pushes out its oldest batches; the newest is always kept.
  // False, the batch not queued, once closed.
  bool Push(Batch batch, Bounds bounds, std::chrono::system_clock::time_point now);
  // As a Channel's: the oldest batch, nullopt once ctx ends or the store is
  // closed and empty.
  kit::runtime::Task<std::optional<Batch>> Receive(kit::runtime::Context ctx) const;
  std::optional<Batch> TryReceive() const;
  void Close() const { queue_.Close(); }

  // The records pushed out since the last call, which restarts the sum.
  Dropped TakeDropped();
  // Every record pushed out so far.
  std::size_t Lost() const { return lost_.load(); }

 private:
  struct Held {
    Batch batch;
    std::size_t bytes;
  };
  struct Counts {
    std::atomic<std::size_t> batches{0};
    std::atomic<std::size_t> records{0};
    std::atomic<std::size_t> bytes{0};
  };
  static Batch Release(Counts& counts, Held held);

  kit::runtime::Channel<Held> queue_{static_cast<std::size_t>(-1)};
  // Shared with the receives in flight.
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  std::atomic<std::size_t> lost_{0};
  std::mutex dropped_mu_;
  Dropped dropped_;
};

}  // namespace zendor::exporter
