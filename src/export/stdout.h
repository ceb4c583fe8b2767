#pragma once

#include <memory>
#include <string>

#include "export/exporter.h"
#include "export/writer.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::exporter {

// Prints every batch with its writer. At a stop it writes the batches then
// queued before it leaves the wait group.
class Stdout final : public Exporter {
 public:
  Stdout(std::unique_ptr<Writer> writer, kit::runtime::WaitGroup& wg)
      : write_(std::move(writer)), wg_(wg) {}

  std::string GetEndpoint() const override { return "stdout"; }
  kit::runtime::Channel<Batch> Input() const override { return input_; }
  kit::runtime::Signal Ready() const override { return ready_; }
  kit::runtime::Task<void> Start(kit::runtime::Context ctx) override;

 private:
  kit::runtime::Channel<Batch> input_{kQueueSize};
  std::unique_ptr<Writer> write_;
  kit::runtime::Signal ready_;
  kit::runtime::WaitGroup& wg_;
};

}  // namespace zendor::exporter
