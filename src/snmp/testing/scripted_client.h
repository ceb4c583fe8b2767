/*
 * A test Client whose answers come from public fields the test fills: Get and GetAll look up
 * Scalars, Walk and WalkAll replay Walks, and any OID in Failing is refused. Each request passes
 * through Begin, which advances the manual clock by Took and appends the OIDs it names to
 * Requests. Bindings reach the caller's Collector through Pass, which also counts them in the
 * reply metrics.
 */
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task.h"
#include "snmp/request_client.h"

namespace zendor::snmp::testing {

// A request door that answers from fixed bindings: a GET of an OID gives its
// binding (NoSuchInstance when there is none), a walk of an OID the bindings
// listed under it. Requests naming a failing OID fail with "refused OID".
// Every request moves the clock by Took.
class ScriptedClient : public Client {
 public:
  explicit ScriptedClient(kit::runtime::ManualClock& clock) : clock_(clock) {}

  std::map<std::string, snmplib::Variable> Scalars;
  std::map<std::string, std::vector<snmplib::Variable>> Walks;
  std::set<std::string> Failing;
  std::chrono::nanoseconds Took{0};
  std::vector<std::vector<std::string>> Requests;

  Task<GetReply> Get(OID oid) override {
    GetReply reply;
    reply.Metrics.SourceOID = oid.String();
    reply.Err = Begin({oid}, reply.Metrics);
    if (!reply.Err) reply.PDU = Answer(oid.String());
    co_return reply;
  }
  Task<Reply> GetAll(OID table, std::vector<OID> oids, Collector collect) override {
    Reply reply;
    reply.Metrics.SourceOID = table.String();
    // One failing OID refuses the whole GetAll, so no binding is passed, although Begin has
    // already recorded every OID.
    reply.Err = Begin(oids, reply.Metrics);
    if (!reply.Err) {
      for (const OID& oid : oids) Pass(Answer(oid.String()), reply.Metrics, collect);
    }
    co_return reply;
  }
  Task<Reply> Walk(OID table, OID oid, Collector collect) override {
    auto all = WalkAll(std::move(table), {std::move(oid)}, std::move(collect));
    WalkAllReply reply = co_await std::move(all);
    // Walk reports only the first error of WalkAll, or an empty Error when there is none.
    co_return Reply{std::move(reply.Metrics), reply.Errs.empty() ? Error() : reply.Errs.front()};
  }
  Task<WalkAllReply> WalkAll(OID table, std::vector<OID> oids, Collector collect) override {
    WalkAllReply reply;
    reply.Metrics.SourceOID = table.String();
    // Begin with no OIDs cannot fail; the walked OIDs are recorded one by one below, and Success
    // is set again after the loop.
    Begin({}, reply.Metrics);
    Requests.back() = {};
    for (const OID& oid : oids) {
      Requests.back().push_back(oid.String());
      // Unlike GetAll, a refused OID only adds an error here, and the remaining OIDs are still
      // walked.
      if (Failing.contains(oid.String())) {
        reply.Errs.push_back(kit::errors::Errorf("refused {}", oid.String()));
        continue;
      }
      // operator[] inserts an empty list for an OID with no script, so walking it passes nothing.
      for (const snmplib::Variable& pdu : Walks[oid.String()]) Pass(pdu, reply.Metrics, collect);
    }
    reply.Metrics.Success = reply.Errs.empty();
    co_return reply;
  }

 private:
  Error Begin(const std::vector<OID>& oids, metrics::SNMPRawMetrics& m) {
    clock_.Advance(Took);
    Requests.emplace_back();
    for (const OID& oid : oids) Requests.back().push_back(oid.String());
    for (const OID& oid : oids) {
      if (Failing.contains(oid.String())) return kit::errors::Errorf("refused {}", oid.String());
    }
    m.Success = true;
    return Error();
  }
  snmplib::Variable Answer(const std::string& oid) const {
    auto it = Scalars.find(oid);
    if (it != Scalars.end()) return it->second;
    return {"." + oid, snmplib::Asn1BER::NoSuchInstance, {}};
  }
  static void Pass(const snmplib::Variable& pdu, metrics::SNMPRawMetrics& m,
                   const Collector& collect) {
    m.OidsSeen += 1;
    collect(pdu);
  }

  kit::runtime::ManualClock& clock_;
};

}  // namespace zendor::snmp::testing
