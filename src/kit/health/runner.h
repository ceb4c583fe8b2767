#pragma once

#include <chrono>
#include <vector>

#include "kit/health/check.h"
#include "kit/health/result.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::health {

// Runs the checks in order under a limit of timeout below ctx. A failed
// check is recorded and the next one runs; once the limit passes or ctx
// ends, the run stops without recording the check under way and records
// "timeout" (status "timeout") or "cancel" (status "failing") instead.
runtime::Task<Result> RunChecks(runtime::Context ctx, std::vector<CheckConfig> checks,
                                const runtime::Clock& clock, std::chrono::nanoseconds timeout);

}  // namespace zendor::kit::health
