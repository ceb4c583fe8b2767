#pragma once

#include <functional>
#include <vector>

#include "lib/kit/errors/error.h"
#include "sentry/client/options.h"

namespace zendor::capability {

// Changes the error-reporting settings after the library has filled them.
using SentryOptionSetter = std::function<void(sentry::client::ClientOptions&)>;

// Sets up the process's error-reporting client from the environment:
// SENTRY_DSN while SENTRY_ENABLED is on (on when unset or empty; any text but
// a true one turns it off), SENTRY_DEBUG, SENTRY_EVENT_SAMPLE_RATE, the host
// name as server name, TARVIX_CAPABILITY_VERSION as release, TARVIX_REGION as
// environment and the identity tags. Fills the process scope with the user
// and the "app" and "device" contexts, applies the setters in order and
// gives the client's error (a malformed DSN).
kit::errors::Error InitSentry(const std::vector<SentryOptionSetter>& setters = {});

}  // namespace zendor::capability
