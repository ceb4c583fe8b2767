#pragma once

#include <memory>

#include "config/snmp_client/config.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "logger/logger.h"
#include "metrics/probe_metrics.h"
#include "snmp/client/request_processor.h"

namespace zendor::snmp::client {

using ProcessorResult = kit::errors::Result<std::unique_ptr<SNMPRequestProcessor>>;

// Makes the processor of one pool worker, with a connection of its own.
// clock must outlive the processor.
class Creator {
 public:
  virtual ~Creator() = default;
  virtual kit::runtime::Task<ProcessorResult> NewClient(
      kit::runtime::Context ctx, const config::snmp_client::Config& config,
      std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, const logger::Logger& log,
      const kit::runtime::Clock& clock) const = 0;
};

// Connects to the device, its name looked up on lookups (which must outlive
// the creator); the connect error is returned unchanged.
class LiveSNMPClientCreator : public Creator {
 public:
  explicit LiveSNMPClientCreator(kit::runtime::BlockingPool& lookups) : lookups_(lookups) {}

  kit::runtime::Task<ProcessorResult> NewClient(
      kit::runtime::Context ctx, const config::snmp_client::Config& config,
      std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, const logger::Logger& log,
      const kit::runtime::Clock& clock) const override;

 private:
  kit::runtime::BlockingPool& lookups_;
};

}  // namespace zendor::snmp::client
