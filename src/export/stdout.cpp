#include "export/stdout.h"

#include "export/drain_loop.h"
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
  auto drain = TakeUntilDrained(
      ctx, drain_ctx, input_, closer_,
      [this](Batch batch, Taken taken) -> runtime::Task<void> {
        Write(batch, taken == Taken::kRunning ? "export error" : "export error on shutdown");
        co_return;
      },
      [](std::size_t remaining) {
        logger::Info("stopping stdout exporter", "remaining", remaining);
      });
  co_await std::move(drain);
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
