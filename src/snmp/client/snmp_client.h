#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/kit/runtime/clock.h"
#include "logger/logger.h"
#include "metrics/probe_metrics.h"
#include "metrics/snmp_raw_metrics.h"
#include "snmp/client/request_processor.h"
#include "snmp/getter.h"

namespace zendor::snmp::client {

// One pool worker over its own getter: shapes each command into GETs,
// GETBULK walks and their fallbacks, and fills the command's figures.
class SNMPClient : public SNMPRequestProcessor {
 public:
  // metrics may be null; clock must outlive the client.
  SNMPClient(std::unique_ptr<SNMPGetter> client,
             std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, logger::Logger log,
             const kit::runtime::Clock& clock);

  kit::runtime::Task<void> Start(kit::runtime::Context ctx, CommandQueue queue, std::string name,
                                 int instance) override;

  // Runs one command and replies on its queue.
  kit::runtime::Task<void> Handle(Command cmd);

  // Bounds of the walk of one OID, GETNEXT fallback included; past them the
  // OID fails with "more than N variables" or "longer than Ds", without
  // fallback.
  void SetWalkLimits(std::size_t max_variables, std::chrono::nanoseconds max_duration);

 private:
  using Error = kit::errors::Error;
  using Packet = kit::errors::Result<snmplib::Pdu>;

  // A GET of sysUpTime.0 and oids. An object the agent answers noSuchName for
  // (SNMPv1) is left out and the rest asked again; it reads as noSuchObject.
  kit::runtime::Task<Packet> GetWithUptime(metrics::SNMPRawMetrics& m,
                                           std::vector<std::string> oids);
  // One GET request of exactly oids.
  kit::runtime::Task<Packet> SendGet(metrics::SNMPRawMetrics& m, std::vector<std::string> oids);
  // The get-all fallback: each OID of chunk in a GET of its own, joined.
  kit::runtime::Task<Packet> GetOneByOne(metrics::SNMPRawMetrics& m,
                                         const std::vector<std::string>& chunk);
  kit::runtime::Task<std::pair<std::optional<snmplib::Variable>, Error>> HandleGet(
      metrics::SNMPRawMetrics& m, std::string oid);
  kit::runtime::Task<Error> HandleGetAll(metrics::SNMPRawMetrics& m,
                                         const std::vector<std::string>& oids,
                                         GuardedCollector& collect);
  kit::runtime::Task<std::vector<Error>> HandleWalk(metrics::SNMPRawMetrics& m,
                                                    const std::vector<std::string>& oids,
                                                    GuardedCollector& collect);
  // The bounds of the walk of one OID; a fallback walk counts its variables
  // anew.
  struct WalkBounds {
    std::size_t Walked = 0;
    std::chrono::system_clock::time_point Started;
    Error Exceeded;
  };
  // Count one more variable, or check the time; true once past a bound, whose
  // error is then in Exceeded.
  bool PastCount(WalkBounds& bounds) const;
  bool PastDuration(WalkBounds& bounds) const;

  kit::runtime::Task<Error> BulkWalk(metrics::SNMPRawMetrics& m, std::string root,
                                     WalkBounds& bounds, GuardedCollector& collect);

  void InstallHooks(metrics::SNMPRawMetrics& m);
  void RemoveHooks();

  std::unique_ptr<SNMPGetter> client_;
  std::shared_ptr<metrics::ProbeMetricsUpdates> metrics_;
  logger::Logger log_;
  const kit::runtime::Clock* clock_;
  std::size_t max_walk_variables_ = snmplib::kDefaultMaxWalkVariables;
  std::chrono::nanoseconds max_walk_duration_ = snmplib::kDefaultMaxWalkDuration;
};

// Sets the query type, the time in queue and the getter's settings.
void InitSNMPRawMetricsFromClient(metrics::SNMPRawMetrics& m, const SNMPGetter& getter,
                                  std::chrono::nanoseconds time_in_queue,
                                  std::string query_type);

std::vector<std::string> OIDsToStrings(const std::vector<OID>& oids);

}  // namespace zendor::snmp::client
