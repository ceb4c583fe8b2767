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
  ready_.Fire();
  for (;;) {
    auto receive = input_.Receive(ctx);
    std::optional<Batch> batch = co_await std::move(receive);
    if (!batch) break;
    if (errors::Error err = write_->Write(**batch)) logger::CaptureError("export error", err);
  }
  std::vector<Batch> remaining;
  while (std::optional<Batch> batch = input_.TryReceive()) remaining.push_back(std::move(*batch));
  logger::Info("stopping stdout exporter", "remaining", remaining.size());
  for (const Batch& batch : remaining) {
    if (errors::Error err = write_->Write(*batch)) {
      logger::CaptureError("export error on shutdown", err);
    }
  }
  logger::Info("stdout exporter finished remaining output");
  wg_.Done();
}

}  // namespace zendor::exporter
