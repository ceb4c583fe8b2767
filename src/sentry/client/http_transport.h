#pragma once

#include <memory>

#include "sentry/client/transport.h"

namespace zendor::sentry::client {

// Posts envelopes with libcurl from a thread of its own, at most 30 waiting
// (more are dropped). Proxies come from HTTPS_PROXY, HTTP_PROXY and NO_PROXY
// (either case), read through the locked environment. With debug, failures
// and drops are logged on standard error (never the credentials).
std::shared_ptr<Transport> NewHTTPTransport(bool debug);

}  // namespace zendor::sentry::client
