#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "lib/kit/errors/error.h"
#include "sentry/client/options.h"
#include "sentry/client/scope.h"

// The process's error-reporting client and its scope. Until Init succeeds,
// captures go nowhere. Thread-safe.
namespace zendor::sentry::client {

// Replaces the process client by one made with options; on failure (a
// malformed DSN) the previous client stays.
kit::errors::Error Init(ClientOptions options);

// Changes the process scope, which applies to every later event.
void ConfigureScope(const std::function<void(Scope&)>& change);

// Reports err under the process scope with local applied on top of it; local
// holds for this one event.
void CaptureException(const kit::errors::Error& err, const Scope& local = {});

// Waits up to timeout for the events captured so far to go out.
bool Flush(std::chrono::nanoseconds timeout);

// At the exit: sends what it can within timeout, then drops the rest, and
// later events with it; gives the number of events dropped.
std::size_t Close(std::chrono::nanoseconds timeout);

}  // namespace zendor::sentry::client
