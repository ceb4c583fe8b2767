/*
 * Declares the single-value polled object and its factory, which defaults to a real clock.
 */
#pragma once

#include "snmp/polled_object.h"

namespace zendor::snmp {

// One OID fetched with one GET.
class Scalar : public PolledObject {
 public:
  // clock is kept by pointer in PolledObject and must outlive the scalar.
  Scalar(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metric,
         std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
         const kit::runtime::Clock& clock);

  // One once a value has been stored, zero before that.
  std::size_t Count() const override;
  // Both arguments are ignored.
  std::shared_ptr<const snmp::Value> Get(const OID& oid, std::string_view index) const override;
  // A scalar has no rows, so it has no indexes.
  std::vector<std::string> Indexes() const override { return {}; }
  InspectLines Inspect() const override;
  kit::runtime::Task<std::vector<kit::errors::Error>> Sync(snmp::Client& client,
                                                           std::chrono::nanoseconds period,
                                                           logger::Logger log) override;
  std::string Type() const override { return std::string(kScalar); }
  void Value(scriptvalue::ScriptValueBuilder& out) const override;

 private:
  // The OID fetched by each Sync and passed to Get.
  OID oid_;
  // Null until the first sync that returns a variable. It is replaced whole, never changed in
  // place.
  std::shared_ptr<const snmp::Value> value_;
};

std::shared_ptr<Scalar> NewScalar(std::string sourceName, std::string origin,
                                  metrics::SnmpDeviceMetrics metric,
                                  std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
                                  const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::snmp
