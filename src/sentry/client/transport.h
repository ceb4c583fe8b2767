#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "lib/kit/secret/secret.h"

namespace zendor::sentry::client {

// One envelope on its way to the service.
struct Request {
  std::string URL;
  kit::secret::Secret Auth;  // the X-Sentry-Auth header
  std::string Body;
};

// Carries envelopes to the service. Thread-safe.
class Transport {
 public:
  virtual ~Transport() = default;

  // Queues the request and returns at once; may drop it when too many wait.
  virtual void Send(Request request) = 0;

  // Waits until every queued request has been handled or timeout passed;
  // true when none is left.
  virtual bool Flush(std::chrono::nanoseconds timeout) = 0;

  // Sends what it can within timeout, no post outlasting it, then drops what
  // is left and takes no more; gives the number of requests dropped, the one
  // still being posted counted.
  virtual std::size_t Close(std::chrono::nanoseconds timeout) = 0;
};

}  // namespace zendor::sentry::client
