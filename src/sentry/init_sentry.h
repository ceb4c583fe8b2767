#pragma once

#include <functional>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "sentry/client/options.h"
#include "sentry/client/scope.h"

namespace zendor::sentry {

// Changes the error-reporting settings after the library has filled them.
using SentryOptionSetter = std::function<void(sentry::client::ClientOptions&)>;
// Changes the process scope after the library has filled it.
using SentryScopeSetter = std::function<void(sentry::client::Scope&)>;

// Sets up the process's error-reporting client from the environment:
// SENTRY_DSN while SENTRY_ENABLED is on (on when unset or empty; any text but
// a true one turns it off), SENTRY_DEBUG, SENTRY_ATTACH_STACK_TRACE,
// SENTRY_EVENT_SAMPLE_RATE, the host name as server name,
// TARVIX_CAPABILITY_VERSION as release, TARVIX_REGION as environment, the
// identity tags, and a transport trusting the shared CA pool (see
// SetupCertificatePoolFromSharedConfig). Fills the process scope with the
// user and the "app" and "device" contexts, then lets scope change it: the
// scope is set up in this one place. Applies the setters in order and gives
// the client's error (a malformed DSN). The transport posts on calls'
// threads, which must outlive it.
kit::errors::Error InitSentry(kit::runtime::BlockingPool& calls,
                              const std::vector<SentryOptionSetter>& setters = {},
                              const SentryScopeSetter& scope = {});

}  // namespace zendor::sentry
