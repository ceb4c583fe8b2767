#pragma once

#include "kit/health/checker.h"
#include "kit/metrics/handler.h"

namespace zendor::kit::health {

// Serves the checker's latest result, independent of the server that mounts
// it: every request is answered with Content-Type "application/json", the
// result's HTTP status (200 for "ok", else 503) and its JSON; the "old_result"
// one when the latest is too old. Reads no lock; safe for concurrent calls.
metrics::HttpHandler NewHTTPHandler(Checker checker);

}  // namespace zendor::kit::health
