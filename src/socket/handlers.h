#pragma once

#include <string_view>

#include "kit/metrics/handler.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task_fwd.h"
#include "socket/exchange.h"
#include "socket/zendor.h"

// The handlers of the API's paths but the diagnostics archive.
namespace zendor::socket {

// Every path below it is a control command.
inline constexpr std::string_view kControlPath = "/zendor/control/";

// Hands the path below "/zendor/control/" and the body, one JSON value, to
// zendor's Control: 200 with an empty body, 500 with the text of a body that
// is not JSON (an empty one included) or of the command's error.
kit::runtime::Task<Response> Control(Request request, Zendor& zendor);

// The inspect document of the request in the body, indented by two blanks;
// a body that cannot be decoded answers 400 with {"error": message}.
kit::runtime::Task<Response> Inspect(Request request, const Zendor& zendor);

// {"reports": names} for the body's {"sysoid"}; 400 for a bad body or a
// failed look-up.
Response Reports(const Request& request, const Zendor& zendor);

Response Metrics(const Request& request, const kit::metrics::HttpHandler& handler);

// The connection test of the body's request, answered with its code.
kit::runtime::Task<Response> TestConnection(Request request, kit::runtime::BlockingPool& lookups,
                                            const kit::runtime::Clock& clock);

}  // namespace zendor::socket
