#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/task_fwd.h"
#include "logger/logger.h"
#include "metrics/snmp_raw_metrics.h"
#include "snmp/join/ready.h"
#include "snmp/oid.h"
#include "snmp/request_client.h"

namespace zendor::snmp::join {

// The index column's value as the text of a row: an INTEGER by its decimal
// digits, an OCTET STRING by its bytes. The text is also the row's instance
// suffix in OIDs, so a dotted text such as "10.0.0.1" names its instance.
// Fails for any other tag.
kit::errors::Result<std::string> RowIndexOf(const snmplib::Variable& pdu);

// What one index step gives: the rows, the request figures when a request
// was made, and its error.
struct IndexSync {
  std::vector<std::string> Indexes;
  std::optional<metrics::SNMPRawMetrics> Metrics;
  kit::errors::Error Err;
};

// The rows of a join table: walked from the index column on its refresh
// countdown, or a fixed list that is never walked. A failed walk keeps the
// rows held before.
class Index {
 public:
  Index(OID tableOID, OID index, std::int64_t refresh);
  // Fixed rows, possibly none; never walked.
  Index(OID tableOID, OID index, std::int64_t refresh, const std::vector<std::string>& filter);

  kit::runtime::Task<IndexSync> Sync(snmp::Client& client, logger::Logger log);
  // From the next sync on: the fixed rows of filter, or, without one, the
  // index column, walked at once.
  void SetFilter(std::optional<std::vector<std::string>> filter);

  const std::optional<std::vector<std::string>>& Values() const { return values_; }
  bool IsFiltered() const { return is_filtered_; }
  const join::Ready& Ready() const { return ready_; }

 private:
  OID table_oid_;
  OID index_;
  std::optional<std::vector<std::string>> values_;
  join::Ready ready_;
  bool is_filtered_ = false;
};

}  // namespace zendor::snmp::join
