#pragma once

#include "disco/prober.h"
#include "lib/kit/runtime/blocking_pool.h"

namespace zendor::disco {

// Probes over SNMP: one GET of sysName.0 and sysObjectID.0 with the device's
// own settings, on a client made for the probe and released after it. Names
// are looked up on lookups, which must outlive the poller.
class Poller : public Prober {
 public:
  explicit Poller(kit::runtime::BlockingPool& lookups) : lookups_(lookups) {}

  kit::runtime::Task<std::optional<Result>> Poll(kit::runtime::Context ctx,
                                                 const config::Device& device) override;

 private:
  kit::runtime::BlockingPool& lookups_;
};

}  // namespace zendor::disco
