#pragma once

#include <memory>

#include "lib/snmp/client.h"
#include "snmp/getter.h"

namespace zendor::snmp::client {

// An SNMPGetter over a connected engine client, which it owns. Engine errors
// pass through unchanged.
class LiveSNMPGetter : public SNMPGetter {
 public:
  explicit LiveSNMPGetter(std::unique_ptr<snmplib::Client> client);

  std::string Target() const override { return client_->Target; }
  const GetterSettings& Settings() const override { return settings_; }
  void Configure(GetterSettings settings) override;
  void SetHooks(PacketHooks hooks) override;

  Task<Error> BulkWalk(std::string oid, snmplib::WalkFunc collector) override;
  Task<Bindings> BulkWalkAll(std::string oid) override;
  Task<Packet> Get(std::vector<std::string> oids) override;
  Task<Packet> GetBulk(std::vector<std::string> oids, std::uint8_t non_repeaters,
                       std::uint32_t max_repetitions) override;
  Task<Error> GetBulkInto(std::vector<std::string> oids, std::uint8_t non_repeaters,
                          std::uint32_t max_repetitions, snmplib::Pdu& packet) override;

  Task<Error> Walk(std::string oid, snmplib::WalkFunc collector) override;
  Task<Bindings> WalkAll(std::string oid) override;

 private:
  std::unique_ptr<snmplib::Client> client_;
  // The client's fields as last configured; only Configure changes them.
  GetterSettings settings_;
};

std::unique_ptr<LiveSNMPGetter> NewLiveSNMPGetter(std::unique_ptr<snmplib::Client> client);

}  // namespace zendor::snmp::client
