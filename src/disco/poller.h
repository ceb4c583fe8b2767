#pragma once

#include "disco/prober.h"

namespace zendor::disco {

// Probes over SNMP: one GET of sysName.0 and sysObjectID.0 with the device's
// own settings, on a client made for the probe and released after it.
class Poller : public Prober {
 public:
  kit::runtime::Task<std::optional<Result>> Poll(kit::runtime::Context ctx,
                                                 const config::Device& device) override;
};

}  // namespace zendor::disco
