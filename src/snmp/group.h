#pragma once

#include <unordered_map>

#include "snmp/polled_object.h"

namespace zendor::snmp {

// The members of a group: its specific OIDs by one chunked GET, or the whole
// group by one walk.
class Group : public PolledObject {
 public:
  // Values by OID text, held in place: Get shares the whole map.
  using Data = std::unordered_map<std::string, snmp::Value>;

  Group(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metric,
        std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
        std::vector<OID> specificOIDs, const kit::runtime::Clock& clock);

  std::size_t Count() const override;
  // The member oid; index is ignored.
  std::shared_ptr<const snmp::Value> Get(const OID& oid, std::string_view index) const override;
  std::vector<std::string> Indexes() const override { return {}; }
  InspectLines Inspect() const override;
  kit::runtime::Task<std::vector<kit::errors::Error>> Sync(snmp::Client& client,
                                                           std::chrono::nanoseconds period,
                                                           logger::Logger log) override;
  std::string Type() const override { return std::string(kGroup); }
  void Value(scriptvalue::ScriptValueBuilder& out) const override;

 private:
  OID table_oid_;
  std::vector<OID> specific_oids_;
  std::shared_ptr<const Data> data_ = std::make_shared<const Data>();
};

std::shared_ptr<Group> NewGroup(std::string sourceName, std::string origin,
                                metrics::SnmpDeviceMetrics metric,
                                std::shared_ptr<metrics::PollingMetrics> pollingMetrics, OID oid,
                                std::vector<OID> list,
                                const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::snmp
