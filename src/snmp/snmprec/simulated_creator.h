/*
 * Declares the client::Creator that turns one device's recorded variables into SNMP clients. It
 * holds the records through a shared pointer, so the creator and every getter it makes keep them
 * alive. NewSimulatedDataClientCreator returns one by value, built from such a pointer.
 */
#pragma once

#include <memory>

#include "common/simulated_data.h"
#include "snmp/client/creator.h"

namespace zendor::snmp::snmprec {

// Makes processors that replay one device's recorded variables; never fails.
class SimulatedDataClientCreator : public client::Creator {
 public:
  explicit SimulatedDataClientCreator(std::shared_ptr<const common::ParsedOIDs> simulatedData)
      : simulated_data_(std::move(simulatedData)) {}

  kit::runtime::Task<client::ProcessorResult> NewClient(
      kit::runtime::Context ctx, const config::snmp_client::Config& config,
      std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, const logger::Logger& log,
      const kit::runtime::Clock& clock) const override;

 private:
  std::shared_ptr<const common::ParsedOIDs> simulated_data_;
};

SimulatedDataClientCreator NewSimulatedDataClientCreator(
    std::shared_ptr<const common::ParsedOIDs> simulatedData);

}  // namespace zendor::snmp::snmprec
