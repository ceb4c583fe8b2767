#include "export/stdout.h"

#include <vector>

#include "lib/kit/runtime/task.h"
#include "logger/process.h"

namespace zendor::exporter {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

runtime::Task<void> Stdout::Start(runtime::Context ctx) {
  logger::Info("starting stdout exporter");
  wg_.Add(1);
  auto [drain_ctx, end_drain] = DrainContext(ctx, runtime::RealClock(), drain_timeout_);
  ready_.Fire();
  for (;;) {
    auto receive = input_.Receive(ctx);
    std::optional<Batch> batch = co_await std::move(receive);
    if (!batch) break;
    Write(*batch, "export error");
  }
  // The reporters' sends end with the stop; a Multi's end once it has handed
  // on what it took before the stop, when it closes the queue. A batch
  // handed over after the close fails to send and is its sender's to count.
  if (!fed_by_multi_) input_.Close();
  std::vector<Batch> remaining;
  while (std::optional<Batch> batch = input_.TryReceive()) remaining.push_back(std::move(*batch));
  logger::Info("stopping stdout exporter", "remaining", remaining.size());
  for (const Batch& batch : remaining) Write(batch, "export error on shutdown");
  for (;;) {
    auto receive = input_.Receive(drain_ctx);
    std::optional<Batch> batch = co_await std::move(receive);
    if (!batch) break;
    Write(*batch, "export error on shutdown");
  }
  // Past the drain's limit what is queued still takes no wait to write.
  input_.Close();
  while (std::optional<Batch> batch = input_.TryReceive()) {
    Write(*batch, "export error on shutdown");
  }
  logger::Info("stdout exporter finished remaining output");
  end_drain();
  wg_.Done();
}

void Stdout::Write(const Batch& batch, std::string_view failure) {
  errors::Error err = write_->Write(*batch);
  if (!err) return;
  undelivered_ += batch->size();
  if (failures_.insert(err.Message()).second) logger::CaptureError(failure, err);
}

}  // namespace zendor::exporter
