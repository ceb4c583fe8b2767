#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/snmp/types.h"
#include "logger/logger.h"
#include "metrics/snmp_raw_metrics.h"
#include "snmp/join/index.h"
#include "snmp/join/ready.h"
#include "snmp/oid.h"
#include "snmp/request_client.h"

namespace zendor::snmp::join {

// One fetched cell: the column, the row and the binding as received.
struct Value {
  snmp::OID OID;
  std::string Index;
  snmplib::Variable Value;
  std::chrono::system_clock::time_point Time;
};

using Values = std::shared_ptr<const std::vector<join::Value>>;

// What one group step gives: the cells, the request figures when a request
// was made, and its error.
struct GroupSync {
  Values Cells;
  std::optional<metrics::SNMPRawMetrics> Metrics;
  kit::errors::Error Err;
};

// Named columns of a join table, fetched by exact GETs for every row on their
// own refresh countdown. A failed fetch keeps the cells held before.
class Group {
 public:
  // clock must outlive the group.
  Group(std::string name, OID tableOID, std::vector<OID> columns, std::int64_t refresh,
        const kit::runtime::Clock& clock);

  // One GET list, row by row and column by column within a row.
  kit::runtime::Task<GroupSync> Sync(snmp::Client& client, std::vector<std::string> indexes,
                                     logger::Logger log);

  // Drops the held cells: the next sync fetches, whatever its countdown.
  void Forget() { values_.reset(); }

  const std::string& Name() const { return name_; }
  std::size_t ColumnCount() const { return group_.size(); }
  const join::Ready& Ready() const { return ready_; }
  bool HasSynced() const { return has_synced_; }

 private:
  std::string name_;
  join::Ready ready_;
  OID table_oid_;
  std::vector<OID> group_;
  Values values_;
  bool has_synced_ = false;
  const kit::runtime::Clock* clock_;
};

}  // namespace zendor::snmp::join
