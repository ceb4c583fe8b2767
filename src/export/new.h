#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "config/main/main_config.h"
#include "export/drain.h"
#include "export/exporter.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::exporter {

// The exporter of the configured destinations: InfluxDB, the backend and
// standard output, each only when its section is present. A single
// destination is returned itself; several, or none, are joined by a Multi.
// Builds everything and starts nothing. Workers write what was queued at a
// stop for at most drain_timeout, cancelling a write still in flight then.
std::shared_ptr<Exporter> New(const std::optional<config::Influx>& influx,
                              const std::optional<config::Tarvix>& tarvix,
                              const std::optional<config::StdoutFormat>& stdout_format,
                              const kit::metrics::Manager& manager, kit::runtime::WaitGroup& wg,
                              std::chrono::nanoseconds drain_timeout = kDrainTimeout);

}  // namespace zendor::exporter
