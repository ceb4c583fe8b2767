#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/channel.h"
#include "lib/snmp/types.h"
#include "metrics/snmp_raw_metrics.h"
#include "snmp/request_client.h"

namespace zendor::snmp::client {

// The error of a request whose pool ended before it was answered.
inline const kit::errors::Error& errShutdown = kit::errors::Sentinel("shutdown");

// What a worker sends back once it has finished a command; from then on the
// record is no longer the worker's.
struct Reply {
  std::optional<snmplib::Variable> PDU;
  std::vector<kit::errors::Error> Errs;
  std::shared_ptr<metrics::SNMPRawMetrics> Metrics;
};

// The caller's collector, which the worker may call only while the caller
// still waits: a caller that gives up cuts it off first.
class GuardedCollector {
 public:
  explicit GuardedCollector(Collector collect) : collect_(std::move(collect)) {}

  // errShutdown once cut off.
  kit::errors::Error operator()(const snmplib::Variable& pdu);
  // Waits for a call in progress, or a Batch, to end.
  void CutOff();

  // Calls under one lock for the values of one answer; it must not live
  // across a suspension.
  class Batch {
   public:
    explicit Batch(GuardedCollector& guarded) : guarded_(guarded), lock_(guarded.mutex_) {}
    // errShutdown once cut off.
    kit::errors::Error operator()(const snmplib::Variable& pdu) { return guarded_.CallLocked(pdu); }

   private:
    GuardedCollector& guarded_;
    std::lock_guard<std::mutex> lock_;
  };

 private:
  kit::errors::Error CallLocked(const snmplib::Variable& pdu);

  std::mutex mutex_;
  Collector collect_;
  bool cut_off_ = false;
};

enum class CommandKind { Get, GetAll, Walk, WalkAll };

struct Command {
  CommandKind Kind = CommandKind::Get;
  std::chrono::system_clock::time_point QueuedAt;
  // Capacity 1: the worker never waits to reply.
  kit::runtime::Channel<client::Reply> Reply{1};
  // Written only by the worker until it replies.
  std::shared_ptr<metrics::SNMPRawMetrics> Metrics;
  std::vector<std::string> OIDs;
  std::shared_ptr<GuardedCollector> Collect;
};

// Without buffer: a command waits until a worker takes it.
using CommandQueue = kit::runtime::Channel<Command>;

}  // namespace zendor::snmp::client
