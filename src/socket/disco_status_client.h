#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "config/main/main_config.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/signal.h"
#include "socket/disco_result.h"

namespace zendor::socket {

struct InternalDiscoveryRequest;

// Reports a requested discovery's updates to the backend's DiscoveryResult
// over TLS gRPC, one call at a time, each with report_deadline (real time,
// from its sending: a wait for a thread counts no part of it) to be
// answered. The updates queued while a call is out go in the next call as
// one: the latest totals with every device of them. A failed call is logged
// with the discovery's id, why, and the number of updates it carried, which
// are dropped.
class DiscoStatusClient {
 public:
  // ctx ends the wait for updates and the calls of all but the final one
  // (complete or cancelled), whose call final_ctx alone ends. The agent id is
  // TARVIX_AGENT_ID, "UNKNOWN" (and an error report) when unset. Calls run
  // on calls' threads; calls and clock must outlive the client.
  DiscoStatusClient(kit::runtime::BlockingPool& calls, kit::runtime::Context ctx,
                    kit::runtime::Context final_ctx,
                    config::DiscoControlEndpoint endpoint,
                    kit::runtime::Channel<DiscoResult> updates,
                    std::chrono::nanoseconds report_deadline,
                    const kit::runtime::Clock& clock = kit::runtime::RealClock());

  // Sends updates until one complete or cancelled is sent or its call fails,
  // or ctx ends (the final update still goes when it is queued; the others
  // still queued are logged as given up); closes updates and fires ended at
  // its end. The channel cannot be set up: that error, at once.
  kit::runtime::Task<kit::errors::Error> Start(const InternalDiscoveryRequest& req,
                                               kit::runtime::Signal ended);

 private:
  kit::runtime::BlockingPool& calls_;
  kit::runtime::Context ctx_;
  kit::runtime::Context final_ctx_;
  config::DiscoControlEndpoint endpoint_;
  std::string agent_id_;
  kit::runtime::Channel<DiscoResult> updates_;
  std::chrono::nanoseconds report_deadline_;
  const kit::runtime::Clock& clock_;
};

}  // namespace zendor::socket
