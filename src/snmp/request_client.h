#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/snmp/types.h"
#include "metrics/snmp_raw_metrics.h"
#include "snmp/oid.h"

namespace zendor::snmp {

// Receives each variable of a request; an error stops the variables of that
// answer (GET) or the walk.
using Collector = std::function<kit::errors::Error(const snmplib::Variable&)>;

// The request door of one device, shared by its polled objects. Every request
// returns its own figures record, which the caller owns from then on.
class Client {
 public:
  template <class T>
  using Task = kit::runtime::Task<T>;
  using Error = kit::errors::Error;

  struct GetReply {
    std::optional<snmplib::Variable> PDU;
    metrics::SNMPRawMetrics Metrics;
    Error Err;
  };
  struct Reply {
    metrics::SNMPRawMetrics Metrics;
    Error Err;
  };
  struct WalkAllReply {
    metrics::SNMPRawMetrics Metrics;
    std::vector<Error> Errs;
  };

  virtual ~Client() = default;

  // One GET of oid; the figures are filed under oid.
  virtual Task<GetReply> Get(OID oid) = 0;
  // GETs of oids in chunks; table only names the request in its figures.
  virtual Task<Reply> GetAll(OID table, std::vector<OID> oids, Collector collect) = 0;
  virtual Task<Reply> Walk(OID table, OID oid, Collector collect) = 0;
  // One walk per OID; one error per failed OID, in order.
  virtual Task<WalkAllReply> WalkAll(OID table, std::vector<OID> oids, Collector collect) = 0;
};

}  // namespace zendor::snmp
