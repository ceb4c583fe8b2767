// The builtin module that load("zendor", ...) gives report scripts.
#pragma once

#include "lib/starlark/value.h"

namespace starlark {
class Thread;
}

namespace zendor::script {

class Bridge;
struct Metrics;

// Its six members, frozen and shared by every thread.
const starlark::StringDict& BuiltinModule();

// The thread-local values the members read. A Script's thread has both; load
// threads have neither.
void SetBridge(starlark::Thread& thread, Bridge* bridge);
void SetMetrics(starlark::Thread& thread, std::shared_ptr<Metrics> metrics);

}  // namespace zendor::script
