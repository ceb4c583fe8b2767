#pragma once

#include <atomic>
#include <memory>

#include "config/device_configurator.h"
#include "disco/persister.h"
#include "disco/prober.h"
#include "disco/types.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::disco {

// What the workers of one scan sent, for the scan's closing log line.
struct ScanCounts {
  std::atomic<long long> found = 0;
  std::atomic<long long> unused = 0;  // no answer, or no new device
};

// Probes the addresses of one scan with each credential set in turn; a new
// name is recorded and sent as a found device, anything else as an
// undiscovered address.
class Worker {
 public:
  // counts must outlive the worker.
  Worker(DiscoveredQueue discovered, UndiscoveredQueue undiscovered,
         kit::runtime::Channel<Request> work, std::shared_ptr<Persister> persist,
         std::shared_ptr<Prober> poller, ScanCounts& counts);

  // Probes queued addresses until work is closed or ctx ends; marks done
  // done on return. configurator and done must outlive the call.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx,
                                 const config::DeviceConfigurator& configurator,
                                 kit::runtime::WaitGroup& done);

 private:
  // Probes one address and sends the outcome; false once ctx has ended.
  kit::runtime::Task<bool> Process(kit::runtime::Context ctx,
                                   const config::DeviceConfigurator& configurator,
                                   const Request& request);

  DiscoveredQueue discovered_;
  UndiscoveredQueue undiscovered_;
  kit::runtime::Channel<Request> work_;
  std::shared_ptr<Persister> persist_;
  std::shared_ptr<Prober> poller_;
  ScanCounts& counts_;
};

}  // namespace zendor::disco
