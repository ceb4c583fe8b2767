#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "export/drain.h"
#include "export/exporter.h"
#include "export/writer.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::exporter {

// Prints every batch with its writer. At a stop it writes the batches then
// queued, and those a Multi feeding it still hands on, before it leaves the
// wait group. A failed write is logged and reported the first time its
// cause is seen, so that a reader gone for good costs one entry; the batch
// is dropped, its records counted as undelivered, and the next one tried.
class Stdout final : public Exporter {
 public:
  // closer ends Input() at a stop; fed by a Multi, it waits at most
  // drain_timeout after the stop for the Multi's last batch.
  Stdout(std::unique_ptr<Writer> writer, kit::runtime::WaitGroup& wg,
         InputCloser closer = InputCloser::kSelf,
         std::chrono::nanoseconds drain_timeout = kDrainTimeout)
      : write_(std::move(writer)), wg_(wg), closer_(closer), drain_timeout_(drain_timeout) {}

  std::string GetEndpoint() const override { return "stdout"; }
  kit::runtime::Channel<Batch> Input() const override { return input_; }
  kit::runtime::Signal Ready() const override { return ready_; }
  kit::runtime::Task<void> Start(kit::runtime::Context ctx) override;
  std::size_t Undelivered() const override { return undelivered_.load(); }

 private:
  void Write(const Batch& batch, std::string_view failure);

  kit::runtime::Channel<Batch> input_{kQueueSize};
  std::unique_ptr<Writer> write_;
  kit::runtime::Signal ready_;
  kit::runtime::WaitGroup& wg_;
  const InputCloser closer_;
  const std::chrono::nanoseconds drain_timeout_;
  // The causes of failed writes already logged.
  std::set<std::string> failures_;
  std::atomic<std::size_t> undelivered_{0};
};

}  // namespace zendor::exporter
