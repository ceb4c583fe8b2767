#pragma once

#include <memory>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/wait_group.h"
#include "zendor/zendor.h"

namespace zendor::ticker {
class IntervalFactory;
}

namespace zendor::zendor {

// The registry for the configuration, with everything its devices share: the
// script engine (every profile script compiled; the joined script errors
// fail the build, each logged), the pinger (its failure only reported), the
// exporter, the device factory, the host facts and one discovery scanner per
// cluster. The populator gets the backend credentials the devices use;
// backends says what the devices are answered from. The pinger and the
// scanners look names up on lookups, the scanners read and write their files
// on files. cfg and both pools must outlive the registry; the exporter joins wg.
kit::errors::Result<std::shared_ptr<Zendor>> New(
    const config::Config& cfg, const ticker::IntervalFactory& intervals,
    std::shared_ptr<shutdown::Manager> shutdown,
    std::shared_ptr<const kit::metrics::Manager> metrics,
    std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator,
    DeviceBackends backends, kit::runtime::BlockingPool& lookups, kit::runtime::BlockingPool& files,
    kit::runtime::WaitGroup& wg);

}  // namespace zendor::zendor
