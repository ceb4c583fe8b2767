#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/health/check.h"
#include "kit/health/result.h"
#include "kit/health/result_store.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "logger/logger.h"

namespace zendor::kit::health {

struct Options {
  const runtime::Clock* clock = &runtime::RealClock();
  // Period of the runs that Start makes.
  std::chrono::nanoseconds interval = std::chrono::seconds(60);
  // How long a result is served; twice the interval when not given.
  std::optional<std::chrono::nanoseconds> max_age;
  // Null: the library logger of the process with "library" = "kit/health".
  std::optional<logger::Logger> logger;
  LevelFunc level_fn = DefaultLogLevelFunc;
  std::vector<CheckConfig> checks;
  // Time limit of one run of all checks.
  std::chrono::nanoseconds checks_timeout = std::chrono::seconds(10);
};

// Runs named checks and keeps the latest result ready to serve. A cheap
// handle: copies share the checker. Thread-safe.
class Checker {
 public:
  // Starts in status "initializing".
  explicit Checker(Options options);

  // Runs every check now, stores the result and gives it. Runs may overlap;
  // each works on the checks there were when it began.
  runtime::Task<Result> Run(runtime::Context ctx) const;

  // Runs the checks at once and then once per interval until Stop or the
  // end of ctx; does nothing while started.
  Checker& Start(runtime::Context ctx);
  // Ends the periodic runs and puts the result back to "initializing".
  Checker& Stop();

  // A check added while started first runs on the next run.
  Checker& AddCheck(std::string name, CheckSimpleFunc fn);
  Checker& AddCheckWithDetails(std::string name, CheckFunc fn);

  // The latest result, or the "old_result" one when it is too old.
  std::shared_ptr<const CachedResult> Latest() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A checker with the options' checks.
Checker Checks(Options options);

}  // namespace zendor::kit::health
