#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace snmplib {

namespace errors = zendor::kit::errors;
namespace runtime = zendor::kit::runtime;

inline const errors::Error& ErrTransportTimeout = errors::Sentinel("transport timed out");

// Carries whole SNMP messages to one agent. Used by one task at a time.
class Transport {
 public:
  virtual ~Transport() = default;

  // Each operation gives ErrTransportTimeout once timeout has passed on the
  // clock and ctx.Err() once ctx has ended. The calling coroutine's executor
  // must run one handler at a time (a strand or a single-threaded context).

  // Resolves the agent and opens the socket on the calling coroutine's executor
  // (for TCP: connects).
  virtual runtime::Task<errors::Error> Open(const runtime::Context& ctx,
                                            std::chrono::nanoseconds timeout) = 0;
  // message must live until the task completes.
  virtual runtime::Task<errors::Error> Send(const runtime::Context& ctx,
                                            std::chrono::nanoseconds timeout,
                                            std::string_view message) = 0;
  // Reads the next message from the agent into message, reusing its storage:
  // a walk receives thousands of answers of about the same size.
  virtual runtime::Task<errors::Error> Receive(const runtime::Context& ctx,
                                               std::chrono::nanoseconds timeout,
                                               std::string& message) = 0;
};

// "udp" or "tcp"; host is a name or an IPv4 or IPv6 address (brackets
// allowed), a name looked up on lookups.
errors::Result<std::unique_ptr<Transport>> MakeTransport(runtime::BlockingPool& lookups,
                                                         std::string_view kind, std::string host,
                                                         std::uint16_t port,
                                                         const runtime::Clock& clock);

}  // namespace snmplib
