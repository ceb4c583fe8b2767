#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "lib/kit/errors/error.h"
#include "sentry/client/dsn.h"
#include "sentry/client/options.h"
#include "sentry/client/scope.h"

namespace zendor::sentry::client {

// Turns errors into events and hands them to its transport. Thread-safe.
class Client {
 public:
  // Fails for a malformed DSN or no transport. Without a DSN the client
  // drops every event.
  static kit::errors::Result<std::shared_ptr<Client>> New(ClientOptions options);

  // Queues an event for err under scope, unless err is absent, there is no
  // DSN or the sample rate leaves it out; never waits for the network. With
  // AttachStacktrace the event carries the stack of this call's caller.
  void CaptureException(const kit::errors::Error& err, const Scope& scope);

  // Waits up to timeout for queued events to go out; true when none is left.
  bool Flush(std::chrono::nanoseconds timeout);

  // Sends what it can within timeout, then drops the rest and sends no more;
  // gives the number of events dropped.
  std::size_t Close(std::chrono::nanoseconds timeout);

  const ClientOptions& Options() const { return options_; }

  Client(ClientOptions options, std::optional<Dsn> dsn);

 private:
  bool SampledOut();

  ClientOptions options_;
  std::optional<Dsn> dsn_;
  std::mutex random_mutex_;
  std::mt19937_64 random_;
};

}  // namespace zendor::sentry::client
