/*
 * Builds CheckConfig values: Check wraps a check that returns only an error so it fits CheckFunc,
 * always with no details, while CheckWithDetails passes its function through as given.
 */
#include "kit/health/check.h"

#include "lib/kit/runtime/task.h"

namespace zendor::kit::health {

CheckConfig Check(std::string name, CheckSimpleFunc fn) {
  // The wrapper takes ownership of fn, so the returned config stays usable after the caller's
  // function object is gone.
  return {std::move(name), [fn = std::move(fn)](runtime::Context ctx) -> runtime::Task<CheckOutcome> {
            errors::Error err = co_await fn(std::move(ctx));
            co_return CheckOutcome{std::nullopt, std::move(err)};
          }};
}

CheckConfig CheckWithDetails(std::string name, CheckFunc fn) {
  return {std::move(name), std::move(fn)};
}

}  // namespace zendor::kit::health
