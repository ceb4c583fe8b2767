#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "export/drain.h"
#include "export/exporter.h"
#include "export/fd_stream.h"
#include "export/writer.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::exporter {

// Prints every batch with its writer, on a thread of its own: a reader that
// stalls holds no event loop, and with a Multi in front only standard
// output's own store fills. At a stop it writes the batches then queued, and
// those a Multi feeding it still hands on, for at most drain_timeout; then
// the write still waiting is given up (when the writer writes to `out`) and
// what stayed unwritten is lost. A failed write is logged and reported the
// first time its cause is seen, so that a reader gone for good costs one
// entry; the batch is dropped, its records counted as undelivered, and the
// next one tried. Every record not written is named in one warning as it
// leaves the wait group.
class Stdout final : public Exporter {
 public:
  // closer ends Input() at a stop; fed by a Multi, it waits at most
  // drain_timeout after the stop for the Multi's last batch. out, when
  // given, is the stream the writer writes to.
  Stdout(std::unique_ptr<Writer> writer, kit::runtime::WaitGroup& wg,
         InputCloser closer = InputCloser::kSelf,
         std::chrono::nanoseconds drain_timeout = kDrainTimeout,
         std::shared_ptr<FdStream> out = nullptr)
      : out_(std::move(out)), write_(std::move(writer)), wg_(wg), closer_(closer),
        drain_timeout_(drain_timeout) {}

  std::string GetEndpoint() const override { return "stdout"; }
  kit::runtime::Channel<Batch> Input() const override { return input_; }
  kit::runtime::Signal Ready() const override { return ready_; }
  kit::runtime::Task<void> Start(kit::runtime::Context ctx) override;
  std::size_t Undelivered() const override { return Books()->Counted(); }
  void GiveUpHeld() override;

 private:
  kit::runtime::Task<void> Write(Batch batch, std::string_view failure);

  kit::runtime::Channel<Batch> input_{kQueueSize};
  // Before the writer, which writes to it.
  std::shared_ptr<FdStream> out_;
  std::unique_ptr<Writer> write_;
  kit::runtime::BlockingPool pool_{"stdout", 1};
  kit::runtime::Signal ready_;
  kit::runtime::WaitGroup& wg_;
  const InputCloser closer_;
  const std::chrono::nanoseconds drain_timeout_;
  // The causes of failed writes already logged.
  std::set<std::string> failures_;
  // Not written, named as the exporter ends.
  std::size_t unwritten_ = 0;
};

}  // namespace zendor::exporter
