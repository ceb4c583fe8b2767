/*
 * Runs health checks one after another under a shared time limit and folds their outcomes into a
 * single Result.
 */
#include "kit/health/runner.h"

#include "lib/kit/runtime/task.h"

namespace zendor::kit::health {

runtime::Task<Result> RunChecks(runtime::Context ctx, std::vector<CheckConfig> checks,
                                const runtime::Clock& clock, std::chrono::nanoseconds timeout) {
  auto [limited, cancel] = runtime::WithTimeout(ctx, clock, timeout);
  Result result{.Timestamp = {}, .Status = Status(StatusOk), .Failures = {}, .Details = {}};
  errors::Error stopped;
  for (const CheckConfig& check : checks) {
    // The check before a check keeps a new one from starting after the limit. The check after it
    // discards the outcome of a check that the limit or ctx cut short.
    stopped = limited.Err();
    if (stopped) break;
    CheckOutcome outcome = co_await check.Fn(limited);
    stopped = limited.Err();
    if (stopped) break;
    if (outcome.Err) {
      result.Failures[check.Name] = outcome.Err.Message();
      result.Status = StatusFailing;
    }
    if (outcome.Details) result.Details[check.Name] = std::move(*outcome.Details);
  }
  cancel();
  if (errors::Is(stopped, runtime::DeadlineExceeded)) {
    result.Failures["timeout"] = stopped.Message();
    result.Status = StatusTimeout;
  } else if (stopped) {
    result.Failures["cancel"] = stopped.Message();
    result.Status = StatusFailing;
  }
  // Stamped after the loop, so the timestamp marks when the run finished, not when it began.
  result.Timestamp = clock.Now();
  co_return result;
}

}  // namespace zendor::kit::health
