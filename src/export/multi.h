#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "export/exporter.h"

namespace zendor::exporter {

// Copies every batch to each destination without waiting for any: each
// destination's input queue is its own store, and when it is full the
// destination's oldest queued batch goes to make room, so that a slow
// destination loses only what its queue cannot hold and holds back none of
// the others. Without destinations it takes every batch and drops it.
class Multi final : public Exporter {
 public:
  // The destinations' inputs must be closed by this Multi (InputCloser::kFeeder).
  explicit Multi(std::vector<std::shared_ptr<Exporter>> subs);

  // The destinations' endpoints joined with ",".
  std::string GetEndpoint() const override;
  // A hand-over: a send waits until the batch is taken, which it is at once
  // while the Multi runs.
  kit::runtime::Channel<Batch> Input() const override { return input_; }
  kit::runtime::Signal Ready() const override { return ready_; }
  // Once ctx ends, closes the destinations' queues, which lets them take
  // their final drain.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx) override;
  // The destinations' together, and per destination the records of the
  // batches pushed out of its queue.
  std::size_t Undelivered() const override;

 private:
  // Queues the batch for destination i, pushing out its oldest batches while
  // the queue is full.
  void Offer(std::size_t i, const Batch& batch);
  void Lose(std::size_t i, const Batch& batch);

  // Shared with the destinations' tasks, which may end after the Multi.
  std::vector<std::shared_ptr<Exporter>> subs_;
  kit::runtime::Channel<Batch> input_{0};
  kit::runtime::Signal ready_;
  // By destination, the records pushed out.
  std::vector<std::atomic<std::size_t>> lost_;
};

}  // namespace zendor::exporter
