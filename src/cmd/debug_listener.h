#pragma once

#include <cstdint>
#include <string_view>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"

namespace zendor::cmd {

// The debug HTTP listener's address: loopback only, on a fixed port.
inline constexpr std::string_view kDebugListenerHost = "127.0.0.1";
inline constexpr std::uint16_t kDebugListenerPort = 60156;

// Starts the task "pprof-server": a plain HTTP server on the debug address
// until ctx ends. It serves "/debug/pprof/" (an index),
// "/debug/pprof/profile?seconds=N" (a gperftools CPU profile of N seconds,
// 30 by default, at most 300), "/debug/pprof/tasks" (the labelled tasks
// running now) and "/debug/vars" (the runtime's figures as JSON). Its
// connections have the local API's limits (socket::Listener): a cap, read and
// write deadlines, and accepting that outlives running out of descriptors.
// When it cannot listen it logs an error and its task ends; start-up never
// waits for it. clock, which must outlive the listener, times the deadlines
// and the profiles.
void StartDebugListener(kit::runtime::Context ctx,
                        const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::cmd
