#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::health {

// What a check gives: details (or none) and its failure (or none).
struct CheckOutcome {
  std::optional<nlohmann::json> Details;
  errors::Error Err;
};

// A check; ctx carries the run's time limit.
using CheckFunc = std::function<runtime::Task<CheckOutcome>(runtime::Context ctx)>;
// A check without details.
using CheckSimpleFunc = std::function<runtime::Task<errors::Error>(runtime::Context ctx)>;

struct CheckConfig {
  std::string Name;
  CheckFunc Fn;
};

// One check of a checker, as given to Options.
CheckConfig Check(std::string name, CheckSimpleFunc fn);
CheckConfig CheckWithDetails(std::string name, CheckFunc fn);

}  // namespace zendor::kit::health
