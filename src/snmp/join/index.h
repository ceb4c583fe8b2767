#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/task.h"
#include "logger/logger.h"
#include "metrics/snmp_raw_metrics.h"
#include "snmp/join/ready.h"
#include "snmp/oid.h"
#include "snmp/request_client.h"

namespace zendor::snmp::join {

// One row of a join table: the index text reports read it by, and the
// sub-identifiers that name the row inside an instance OID.
struct RowIndex {
  std::string Text;
  std::string Instance;
};

// The index column's value as a row: an INTEGER by its decimal digits, an
// OCTET STRING by its bytes, named in OIDs as a length followed by one
// sub-identifier per byte. Fails for any other tag.
kit::errors::Result<RowIndex> RowIndexOf(const snmplib::Variable& pdu);

// What one index step gives: the rows, the request figures when a request
// was made, and its error.
struct IndexSync {
  std::vector<RowIndex> Indexes;
  std::optional<metrics::SNMPRawMetrics> Metrics;
  kit::errors::Error Err;
};

// The rows of a join table: walked from the index column on its refresh
// countdown, or a fixed list that is never walked. A failed walk keeps the
// rows held before.
class Index {
 public:
  Index(OID tableOID, OID index, std::int64_t refresh);
  // Fixed rows; each text is used in instance OIDs as it stands.
  Index(OID tableOID, OID index, std::int64_t refresh, const std::vector<std::string>& filter);

  kit::runtime::Task<IndexSync> Sync(snmp::Client& client, logger::Logger log);

  const std::optional<std::vector<RowIndex>>& Values() const { return values_; }
  bool IsFiltered() const { return isFiltered_; }
  const join::Ready& Ready() const { return ready_; }

 private:
  OID tableOID_;
  OID index_;
  std::optional<std::vector<RowIndex>> values_;
  join::Ready ready_;
  bool isFiltered_ = false;
};

}  // namespace zendor::snmp::join
