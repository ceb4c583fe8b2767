#pragma once

#include "logger/level.h"
#include "logger/module.h"

namespace zendor::logger {

// The process-wide table of module levels. A module never set is disabled.
// Thread-safe.
void SetModuleLevel(Module module, Level level);
Level ModuleLevel(Module module);

}  // namespace zendor::logger
