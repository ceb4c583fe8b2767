#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/snmp_client/config.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/runtime/wait_group.h"
#include "metrics/probe_metrics.h"
#include "snmp/client/command.h"
#include "snmp/client/creator.h"
#include "snmp/request_client.h"

namespace zendor::snmp::client {

// The request pool of one device: a fixed set of workers, each with its own
// connection, fed from one queue. Safe to call from any number of tasks;
// every request ends with the pool's context.
class Pool : public snmp::Client {
 public:
  // ctx is the pool's own, ended by cancel; workers counts the running
  // workers.
  Pool(kit::runtime::Context ctx, kit::runtime::CancelFunc cancel, CommandQueue cmd,
       const kit::runtime::Clock& clock, std::shared_ptr<kit::runtime::WaitGroup> workers)
      : ctx_(std::move(ctx)), cancel_(std::move(cancel)), cmd_(std::move(cmd)), clock_(&clock),
        workers_(std::move(workers)) {}

  Task<GetReply> Get(OID oid) override;
  Task<Reply> GetAll(OID table, std::vector<OID> oids, Collector collect) override;
  Task<Reply> Walk(OID table, OID oid, Collector collect) override;
  Task<WalkAllReply> WalkAll(OID table, std::vector<OID> oids, Collector collect) override;

  // Ends the pool's context and returns once every worker has returned and
  // let go of its connection, so that nothing the pool was given is used
  // afterwards.
  Task<void> Stop();

 private:
  struct Outcome {
    std::optional<snmplib::Variable> PDU;
    std::vector<Error> Errs;
    metrics::SNMPRawMetrics Metrics;
  };
  Task<Outcome> Submit(CommandKind kind, std::string source, std::vector<std::string> oids,
                       Collector collect);

  kit::runtime::Context ctx_;
  kit::runtime::CancelFunc cancel_;
  CommandQueue cmd_;
  const kit::runtime::Clock* clock_;
  std::shared_ptr<kit::runtime::WaitGroup> workers_;
};

// Starts config.Workers workers, each with a processor from creator, labelled
// with role (override_role, else "snmp-client") and device name, on a child
// of ctx. clock and creator must outlive the workers (see Stop).
kit::runtime::Task<kit::errors::Result<std::shared_ptr<Pool>>> NewPool(
    kit::runtime::Context ctx, config::snmp_client::Config config, const Creator& creator,
    const kit::runtime::Clock& clock, std::shared_ptr<metrics::ProbeMetricsUpdates> metrics,
    std::string name, std::string override_role);

// Duration and outcome of a request on the caller's side.
void SetSNMPRawMetricsResult(const kit::runtime::Context& ctx, metrics::SNMPRawMetrics& m,
                             std::chrono::nanoseconds since_queued,
                             const std::vector<kit::errors::Error>& errs);

}  // namespace zendor::snmp::client
