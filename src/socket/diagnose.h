#pragma once

#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task_fwd.h"
#include "socket/exchange.h"
#include "socket/profiles.h"
#include "socket/zendor.h"

namespace zendor::socket {

// The diagnostics archive: the system's inspect document, a CPU profile of
// the form value `profile` (a duration) or until the client goes away, and
// the heap profile when the whole duration passed. A missing or bad duration
// answers 400, any other failure 500. The profiles are stopped and taken on
// local_work's threads.
kit::runtime::Task<Response> Diagnose(Request request, const Zendor& zendor,
                                      ProcessProfiles& profiles,
                                      kit::runtime::BlockingPool& local_work,
                                      const kit::runtime::Clock& clock);

// JSON text as a browser may embed it: <, >, &, U+2028 and U+2029 escaped.
std::string EscapeHtmlInJson(const std::string& json);

}  // namespace zendor::socket
