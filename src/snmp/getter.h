#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/snmp/client.h"
#include "lib/snmp/types.h"
#include "snmp/getter_hooks.h"
#include "snmp/getter_settings.h"

namespace zendor::snmp {

// One SNMP connection to one device, live or replayed. Used by one task at a
// time; settings and hooks apply to every later request.
class SNMPGetter {
 public:
  template <class T>
  using Task = kit::runtime::Task<T>;
  using Error = kit::errors::Error;
  using Bindings = kit::errors::Result<std::vector<snmplib::Variable>>;
  using Packet = kit::errors::Result<snmplib::Pdu>;

  virtual ~SNMPGetter() = default;

  // The device's address; fixed for the getter's life.
  virtual std::string Target() const = 0;
  virtual const GetterSettings& Settings() const = 0;
  virtual void Configure(GetterSettings settings) = 0;
  // Replaces every hook; empty hooks remove them.
  virtual void SetHooks(PacketHooks hooks) = 0;

  // GETBULK walk of the subtree; the collector sees each variable once, in
  // order, and an error it returns ends the walk and is returned.
  virtual Task<Error> BulkWalk(std::string oid, snmplib::WalkFunc collector) = 0;
  virtual Task<Bindings> BulkWalkAll(std::string oid) = 0;
  // GETNEXT walk of the subtree, as BulkWalk.
  virtual Task<Error> Walk(std::string oid, snmplib::WalkFunc collector) = 0;
  virtual Task<Bindings> WalkAll(std::string oid) = 0;
  // One GET with exactly these names, in this order.
  virtual Task<Packet> Get(std::vector<std::string> oids) = 0;
  virtual Task<Packet> GetBulk(std::vector<std::string> oids, std::uint8_t non_repeaters,
                               std::uint32_t max_repetitions) = 0;
  // GetBulk answering into packet, reusing the storage of its variables: a
  // walk's loop allocates nothing per variable once its first answer is held.
  virtual Task<Error> GetBulkInto(std::vector<std::string> oids, std::uint8_t non_repeaters,
                                  std::uint32_t max_repetitions, snmplib::Pdu& packet) = 0;
};

}  // namespace zendor::snmp
