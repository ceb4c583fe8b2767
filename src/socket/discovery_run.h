#pragma once

#include <memory>

#include "config/main/main_config.h"
#include "config/settings.h"
#include "disco/prober.h"
#include "disco/types.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "socket/disco_result.h"
#include "socket/discovery_request.h"

// Running one requested discovery: the scan, the counting and the reports.
namespace zendor::socket {

// How often progress is sent, and how long a discovery may account for no
// further address before it counts as wedged.
inline constexpr std::chrono::seconds kStatusUpdateFrequency{1};
inline constexpr std::chrono::minutes kProgressCheckFrequency{1};
// How long one report may wait for its answer: an endpoint that takes the
// call and never answers holds no discovery.
inline constexpr std::chrono::seconds kStatusReportDeadline = 5 * kStatusUpdateFrequency;
// How long the progress reports may go on once their discovery's scan has
// ended, and the final one once the discovery is cancelled or the process
// stops: the final update comes at the next tick, and goes out after the call
// in flight.
inline constexpr std::chrono::seconds kStatusReportsAfterScan =
    kStatusUpdateFrequency + 2 * kStatusReportDeadline;

// What a discovery takes from the process.
struct DiscoveryEnvironment {
  config::SettingsLayers settings;
  config::DiscoControlEndpoint endpoint;
  std::shared_ptr<disco::Prober> prober;
  const kit::runtime::Clock* clock = &kit::runtime::RealClock();
  // The threads of the status reports' calls.
  kit::runtime::BlockingPool* status_calls = nullptr;
  // The threads the scan's files are read and written on.
  kit::runtime::BlockingPool& files;
};

// Scans the request's addresses with its credential sets and reports to the
// backend until the discovery completes, is cancelled, or is wedged, which
// also ends the scan; the progress reports end at most
// kStatusReportsAfterScan after the scan, the final one, once it has a
// thread, within its deadline, and at most kStatusReportsAfterScan after a
// cancel or the stop. Cancels the request's context at its end.
kit::runtime::Task<void> RunOneDiscovery(std::shared_ptr<InternalDiscoveryRequest> req,
                                         DiscoveryEnvironment env);

// Counts found and unanswered addresses and puts an update on updates every
// second until every address is accounted for (complete), ctx ends
// (cancelled) or a minute passes without progress (wedged: end_scan is
// called and the update carries the error).
kit::runtime::Task<void> ConsumePolledDevices(kit::runtime::Context ctx,
                                              const InternalDiscoveryRequest& req,
                                              disco::DiscoveredQueue discovered,
                                              disco::UndiscoveredQueue undiscovered,
                                              kit::runtime::Channel<DiscoResult> updates,
                                              kit::runtime::CancelFunc end_scan,
                                              const kit::runtime::Clock& clock);

}  // namespace zendor::socket
