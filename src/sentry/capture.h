#pragma once

#include "lib/kit/errors/error.h"

namespace zendor::sentry {

// Reports err unless it is absent, is a cancellation or wraps one.
void CaptureException(const kit::errors::Error& err);

}  // namespace zendor::sentry
