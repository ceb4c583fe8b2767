#include "export/stdout.h"

#include "export/drain_loop.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"

namespace zendor::exporter {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

runtime::Task<void> Stdout::Start(runtime::Context ctx) {
  logger::Info("starting stdout exporter");
  wg_.Add(1);
  auto [drain_ctx, end_drain] = DrainContext(ctx, runtime::RealClock(), drain_timeout_);
  // At the drain's end a write still waiting for a reader gives up, so that
  // the stop keeps its bound.
  runtime::DoneRegistration give_up;
  if (out_) give_up = drain_ctx.OnDone([out = out_] { out->GiveUp(); });
  ready_.Fire();
  const CountedInput input(input_, Books(), closer_);
  auto drain = TakeUntilDrained(
      ctx, drain_ctx, input, closer_,
      [this](Batch batch, Taken taken) {
        return Write(std::move(batch),
                     taken == Taken::kRunning ? "export error" : "export error on shutdown");
      },
      [](std::size_t remaining) {
        logger::Info("stopping stdout exporter", "remaining", remaining);
      });
  co_await std::move(drain);
  logger::Info("stdout exporter finished remaining output");
  if (unwritten_ > 0 && Books()->Lost(unwritten_)) {
    logger::Warn("records not written", "destination", GetEndpoint(), "records", unwritten_);
  }
  end_drain();
  wg_.Done();
}

runtime::Task<void> Stdout::Write(Batch batch, std::string_view failure) {
  // Never cut short: the write gives up only through out_, so the writer is
  // never left writing after its caller.
  auto write = runtime::RunBlocking(pool_, runtime::Background(),
                                    [this, &batch] { return write_->Write(*batch); });
  errors::Error err = co_await std::move(write);
  if (!err) {
    Books()->Passed(batch->size());
    co_return;
  }
  unwritten_ += batch->size();
  if (failures_.insert(err.Message()).second) logger::CaptureError(failure, err);
}

void Stdout::GiveUpHeld() {
  const std::size_t held = Books()->GiveUp(0);
  if (held > 0) LogHeldAtDeadline(GetEndpoint(), held);
}

}  // namespace zendor::exporter
