/*
 * Passes errors to the client hub's capture, but drops cancellations and errors that wrap them.
 */
#include "sentry/capture.h"

#include "lib/kit/runtime/context.h"
#include "sentry/client/hub.h"

namespace zendor::sentry {

void CaptureException(const kit::errors::Error& err) {
  if (kit::errors::Is(err, kit::runtime::Canceled)) return;
  client::CaptureException(err);
}

}  // namespace zendor::sentry
