#include "export/drain.h"

#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"

namespace zendor::exporter {

namespace runtime = kit::runtime;

std::pair<runtime::Context, runtime::CancelFunc> DrainContext(runtime::Context ctx,
                                                              const runtime::Clock& clock,
                                                              std::chrono::nanoseconds timeout) {
  auto [drain, cancel] = runtime::WithCancel(runtime::Background());
  runtime::StartLabeledTask(
      drain, {{"role", "exporter-drain-deadline"}, {"origin", "exporter.DrainContext"}},
      [ctx, &clock, timeout, cancel](runtime::Context drain) -> runtime::Task<void> {
        auto stopped = ctx.Done();
        co_await std::move(stopped);
        auto deadline = clock.Sleep(drain, timeout);
        co_await std::move(deadline);
        cancel();
      });
  return {drain, cancel};
}

void LogAbandoned(std::string_view destination, std::string_view exporter, int instance,
                  std::size_t records) {
  logger::Warn("records abandoned at stop", "destination", destination, "exporter", exporter,
               "instance", instance, "records", records);
}

void LogPushedOut(std::string_view destination, std::size_t records, std::string_view since) {
  logger::Warn("export store full, oldest records dropped", "destination", destination,
               "records", records, "since", since);
}

void LogLeftInStore(std::string_view destination, std::size_t records) {
  logger::Warn("records abandoned at stop", "destination", destination, "records", records);
}

void LogHeldAtDeadline(std::string_view destination, std::size_t records) {
  logger::Warn("records given up at the stop deadline", "destination", destination, "records",
               records);
}

}  // namespace zendor::exporter
