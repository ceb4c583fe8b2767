/*
 * Runs a Checker's checks on demand or on a fixed-rate loop, and keeps the latest result in a
 * ResultStore. Every Checker handle shares one State, and the background task holds its own
 * shared_ptr to it, so the loop can outlive the handle that started it. Run and the loop both go
 * through RunAndStore: it copies the check list under the mutex, runs the copy with RunChecks
 * under the time limit, then stores the result. The mutex guards the check list, started and stop.
 * Start and Stop toggle the loop, and Stop puts the served result back to "initializing".
 */
#include "kit/health/checker.h"

#include <mutex>

#include "lib/kit/gotext/duration.h"
#include "kit/health/runner.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"

namespace zendor::kit::health {

struct Checker::State {
  State(const Options& options, logger::Logger log)
      : clock(options.clock),
        interval(options.interval),
        timeout(options.checks_timeout),
        logger(log),
        checks(options.checks),
        store(std::move(log), options.level_fn, options.max_age.value_or(2 * options.interval),
              *options.clock) {}

  // Returns a copy taken under the lock, so a check added during a run cannot change the list that
  // run is using.
  std::vector<CheckConfig> Snapshot() {
    std::lock_guard lock(mutex);
    return checks;
  }

  runtime::Task<Result> RunAndStore(runtime::Context ctx) {
    Result result = co_await RunChecks(std::move(ctx), Snapshot(), *clock, timeout);
    store.Store(result);
    co_return result;
  }

  const runtime::Clock* clock;
  const std::chrono::nanoseconds interval;
  const std::chrono::nanoseconds timeout;
  const logger::Logger logger;
  std::mutex mutex;
  std::vector<CheckConfig> checks;
  bool started = false;
  runtime::CancelFunc stop;
  ResultStore store;
};

namespace {

// The first run happens at once. Each later run is timed against the previous deadline, not
// against the moment the last run ended.
runtime::Task<void> RunPeriodically(std::shared_ptr<Checker::State> state,
                                    runtime::Context ctx, runtime::Context stop) {
  const runtime::Clock& clock = *state->clock;
  co_await state->RunAndStore(ctx);
  auto next = clock.Now() + state->interval;
  for (;;) {
    // Sleeping on stop ends early when Stop cancels it, or when the Start context ends, because
    // stop is derived from it. In either case Sleep returns an error and the loop exits.
    errors::Error err = co_await clock.Sleep(stop, next - clock.Now());
    if (err) break;
    Result result = co_await state->RunAndStore(ctx);
    state->logger.Debugf("running a new health check every {}: {}",
                         gotext::FormatDuration(state->interval), result.Status);
    // Fixed rate; runs missed while one took long are dropped.
    const auto now = clock.Now();
    // Example with a 60s interval: next is 60s, and a run ending at 130s moves next to 120s, which
    // is still ≤ 130s, so it moves again to 180s. The run due at 120s is skipped rather than run
    // late.
    do next += state->interval;
    while (next <= now);
  }
  if (ctx.Err()) {
    state->logger.Debug("ctx cancelled stopping health checker");
  } else {
    state->logger.Debug("health checker stopped");
  }
}

}  // namespace

Checker::Checker(Options options)
    : state_(std::make_shared<State>(
          options, options.logger.value_or(logger::Secondary().Context({"library", "kit/health"})))) {
  // Stores "initializing" stamped with the current time, so Latest serves that until the first run
  // stores a real result.
  state_->store.Reset();
}

runtime::Task<Result> Checker::Run(runtime::Context ctx) const {
  return state_->RunAndStore(std::move(ctx));
}

Checker& Checker::Start(runtime::Context ctx) {
  std::lock_guard lock(state_->mutex);
  if (state_->started) return *this;
  state_->started = true;
  // The stop context is a child of ctx. Cancelling either one ends the loop's sleep.
  auto [stop, cancel] = runtime::WithCancel(ctx);
  state_->stop = cancel;
  runtime::StartLabeledTask(
      ctx, {{"role", "health-checker"}, {"origin", "health.Checker.Start"}},
      [state = state_, stop = stop](runtime::Context task_ctx) {
        return RunPeriodically(state, std::move(task_ctx), stop);
      });
  return *this;
}

Checker& Checker::Stop() {
  std::lock_guard lock(state_->mutex);
  if (!state_->started) return *this;
  state_->stop();
  // Clearing started lets a later Start launch a new loop with a fresh stop context.
  state_->started = false;
  state_->store.Reset();
  return *this;
}

Checker& Checker::AddCheck(std::string name, CheckSimpleFunc fn) {
  // name is passed by copy because Check consumes its own copy. Only the wrapped function is kept,
  // and it goes through the same locking path.
  return AddCheckWithDetails(name, Check(name, std::move(fn)).Fn);
}

Checker& Checker::AddCheckWithDetails(std::string name, CheckFunc fn) {
  std::lock_guard lock(state_->mutex);
  if (state_->started) {
    state_->logger.Infof(
        "Health check has already started. {} results will only be checked on the next run", name);
  }
  // Appends even while started; the next Snapshot picks the new check up.
  state_->checks.push_back({std::move(name), std::move(fn)});
  return *this;
}

std::shared_ptr<const CachedResult> Checker::Latest() const { return state_->store.Latest(); }

Checker Checks(Options options) { return Checker(std::move(options)); }

}  // namespace zendor::kit::health
