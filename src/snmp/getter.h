#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/snmp/client.h"
#include "lib/snmp/types.h"

namespace zendor::snmp {

// One SNMP connection to one device, live or replayed. Used by one task at a
// time; setters and hooks change every later request.
class SNMPGetter {
 public:
  template <class T>
  using Task = kit::runtime::Task<T>;
  using Error = kit::errors::Error;
  using Bindings = kit::errors::Result<std::vector<snmplib::Variable>>;
  using Packet = kit::errors::Result<snmplib::Pdu>;

  virtual ~SNMPGetter() = default;

  // GETBULK walk of the subtree; the collector sees each variable once, in
  // order, and an error it returns ends the walk and is returned.
  virtual Task<Error> BulkWalk(std::string oid, snmplib::WalkFunc collector) = 0;
  virtual Task<Bindings> BulkWalkAll(std::string oid) = 0;
  // One GET with exactly these names, in this order.
  virtual Task<Packet> Get(std::vector<std::string> oids) = 0;
  virtual Task<Packet> GetBulk(std::vector<std::string> oids, std::uint8_t non_repeaters,
                               std::uint32_t max_repetitions) = 0;
  // GetBulk answering into packet, reusing the storage of its variables: a
  // walk's loop allocates nothing per variable once its first answer is held.
  virtual Task<Error> GetBulkInto(std::vector<std::string> oids, std::uint8_t non_repeaters,
                                  std::uint32_t max_repetitions, snmplib::Pdu& packet) = 0;

  virtual std::string GetCommunity() const = 0;
  virtual std::string GetContextName() const = 0;
  virtual int GetMaxOIDs() const = 0;
  virtual std::uint32_t GetMaxRepetitions() const = 0;
  virtual int GetRetries() const = 0;
  virtual std::string GetTarget() const = 0;
  virtual std::chrono::nanoseconds GetTimeout() const = 0;
  virtual snmplib::Version GetVersion() const = 0;

  virtual void SetCommunity(std::string community) = 0;
  virtual void SetContextName(std::string context_name) = 0;
  virtual void SetMaxOIDs(int max_oids) = 0;
  virtual void SetMaxRepetitions(std::uint32_t max_repetitions) = 0;
  // An empty hook removes it.
  virtual void SetOnReceived(snmplib::PacketHook hook) = 0;
  virtual void SetOnRetry(snmplib::PacketHook hook) = 0;
  virtual void SetOnSent(snmplib::PacketHook hook) = 0;
  virtual void SetRetries(int retries) = 0;
  virtual void SetTimeout(std::chrono::nanoseconds timeout) = 0;
  virtual void SetVersion(snmplib::Version version) = 0;

  // GETNEXT walk of the subtree, as BulkWalk.
  virtual Task<Error> Walk(std::string oid, snmplib::WalkFunc collector) = 0;
  virtual Task<Bindings> WalkAll(std::string oid) = 0;
};

}  // namespace zendor::snmp
