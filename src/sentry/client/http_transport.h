#pragma once

#include <memory>
#include <string>

#include "lib/kit/runtime/blocking_pool.h"
#include "sentry/client/transport.h"

namespace zendor::sentry::client {

// Posts envelopes with libcurl one by one on pool's threads, at most 30
// waiting (more are dropped), each within 30 s. Proxies come from HTTPS_PROXY, HTTP_PROXY and NO_PROXY
// (either case), read through the locked environment. TLS trusts the PEM
// certificates of trusted_pem, or the system roots when it is empty. With
// debug, failures and drops are logged on standard error (never the
// credentials).
// pool must outlive the transport.
std::shared_ptr<Transport> NewHTTPTransport(kit::runtime::BlockingPool& pool, bool debug,
                                            std::string trusted_pem = {});

}  // namespace zendor::sentry::client
