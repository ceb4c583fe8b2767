#pragma once

#include <optional>

#include "disco/types.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::disco {

// Asks one configured address who it is.
class Prober {
 public:
  virtual ~Prober() = default;

  // The device's answer, or none when it gave no usable one (every failure is
  // logged, none is returned). Safe to call from many tasks at once.
  virtual kit::runtime::Task<std::optional<Result>> Poll(kit::runtime::Context ctx,
                                                         const config::Device& device) = 0;
};

}  // namespace zendor::disco
