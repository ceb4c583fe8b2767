#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "export/exporter.h"

namespace zendor::exporter {

// Copies every batch to each destination, in order. Without destinations
// it takes every batch and drops it.
class Multi final : public Exporter {
 public:
  // A batch taken before a stop is still passed on for up to drain_timeout.
  Multi(std::vector<std::shared_ptr<Exporter>> subs, std::chrono::nanoseconds drain_timeout)
      : subs_(std::move(subs)), drain_timeout_(drain_timeout) {}

  // The destinations' endpoints joined with ",".
  std::string GetEndpoint() const override;
  // A hand-over: a send waits until the batch is taken.
  kit::runtime::Channel<Batch> Input() const override { return input_; }
  kit::runtime::Signal Ready() const override { return ready_; }
  // Once the stop's last batch is handed on (or the drain's limit passed),
  // closes the destinations' queues, which lets them take their final drain.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx) override;
  // The destinations' together, and per destination the records of the
  // batches not handed to it by the drain's end.
  std::size_t Undelivered() const override;

 private:
  // Gives the batch to every destination that takes it at once, then waits
  // for the others in order, so that one slow to take it holds back none
  // of the rest; adds the records of the batch to abandoned[i] when
  // destination i did not take it before ctx ended.
  kit::runtime::Task<void> HandOn(kit::runtime::Context ctx, const Batch& batch,
                                  std::vector<std::size_t>& abandoned) const;

  // Shared with the destinations' tasks, which may end after the Multi.
  std::vector<std::shared_ptr<Exporter>> subs_;
  kit::runtime::Channel<Batch> input_{0};
  kit::runtime::Signal ready_;
  const std::chrono::nanoseconds drain_timeout_;
  std::atomic<std::size_t> not_handed_{0};
};

}  // namespace zendor::exporter
