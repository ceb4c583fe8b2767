#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "export/drain.h"
#include "export/exporter.h"
#include "export/store.h"
#include "influx/line_rate.h"
#include "lib/kit/runtime/clock.h"

namespace zendor::exporter {

// The least a destination's store holds: as much as a write client's retry
// buffer, so that only a destination that has fallen behind loses.
inline constexpr std::size_t kStoreRecords = 50'000;
// A store holds a minute of what comes in, when that is more.
inline constexpr std::chrono::seconds kStoreTime{60};
// And never more than this much memory.
inline constexpr std::size_t kStoreBytes = std::size_t{256} << 20;
// How often the records a full store pushed out are logged, summed.
inline constexpr std::chrono::seconds kDropLogInterval{10};

// Copies every batch to each destination without waiting for any: each
// destination has a store of its own (see Store), from which a task of its
// own hands batches on as the destination takes them. A destination that has
// fallen behind loses only its own oldest records, and holds back none of
// the others. Without destinations it takes every batch and drops it.
class Multi final : public Exporter {
 public:
  // The destinations' inputs must be closed by this Multi (InputCloser::kFeeder).
  // At a stop each store is handed on for at most drain_timeout. clock
  // times the rate coming in and the drop lines.
  explicit Multi(std::vector<std::shared_ptr<Exporter>> subs,
                 std::chrono::nanoseconds drain_timeout = kDrainTimeout,
                 const kit::runtime::Clock& clock = kit::runtime::RealClock());

  // The destinations' endpoints joined with ",".
  std::string GetEndpoint() const override;
  // A hand-over: a send waits until the batch is taken, which it is at once
  // while the Multi runs.
  kit::runtime::Channel<Batch> Input() const override { return input_; }
  kit::runtime::Signal Ready() const override { return ready_; }
  // Once ctx ends, hands on what the stores hold within the drain, then
  // closes the destinations' queues, which lets them take their final drain.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx) override;
  // The destinations' together, and per destination the records its store
  // pushed out or could not hand on by the drain's end: all counted in each
  // destination's books.
  std::size_t Undelivered() const override;
  void GiveUpHeld() override;

 private:
  // One destination and its store; shared with the tasks that feed it.
  struct Destination {
    std::shared_ptr<Exporter> exporter;
    Store store;
    // Logs what the store pushed out since the last call, if anything.
    void LogDropped();
  };

  // Hands the store's batches on as the destination takes them; at the
  // stop, what it still holds within the drain; then closes the
  // destination's queue.
  static kit::runtime::Task<void> Feed(kit::runtime::Context ctx,
                                       std::shared_ptr<Destination> destination,
                                       std::chrono::nanoseconds drain_timeout);
  static kit::runtime::Task<void> LogDropsEveryInterval(
      kit::runtime::Context ctx, const kit::runtime::Clock& clock,
      std::vector<std::shared_ptr<Destination>> destinations);
  // What a store may hold, from the rate of records coming in.
  Store::Bounds Bounds(kit::runtime::Clock::TimePoint now) const;

  std::vector<std::shared_ptr<Destination>> destinations_;
  const std::chrono::nanoseconds drain_timeout_;
  const kit::runtime::Clock& clock_;
  kit::runtime::Channel<Batch> input_{0};
  kit::runtime::Signal ready_;
  // Owned by the Multi's loop.
  influx::LineRate incoming_;
};

}  // namespace zendor::exporter
