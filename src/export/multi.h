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
  kit::runtime::Task<void> Start(kit::runtime::Context ctx) override;
  // The destinations' together, and per destination the records of the
  // batches not handed to it by the drain's end.
  std::size_t Undelivered() const override;

 private:
  // Shared with the destinations' tasks, which may end after the Multi.
  std::vector<std::shared_ptr<Exporter>> subs_;
  kit::runtime::Channel<Batch> input_{0};
  kit::runtime::Signal ready_;
  const std::chrono::nanoseconds drain_timeout_;
  std::atomic<std::size_t> not_handed_{0};
};

}  // namespace zendor::exporter
