#pragma once

#include <cstdint>
#include <memory>

#include "common/simulated_data.h"
#include "config/snmp_client/config.h"
#include "snmp/getter.h"

namespace zendor::snmp::snmprec {

// An SNMPGetter that answers from one device's recorded data, sorted in
// numeric OID order and shared with the device's other getters. Never fails;
// applies each record's variation once per read and calls the packet hooks
// as often as a live client would send and receive. Takes no lock: one task
// uses it at a time.
class StaticSNMPGetter : public SNMPGetter {
 public:
  StaticSNMPGetter(std::shared_ptr<const common::ParsedOIDs> data, const config::snmp_client::Config& config);

  std::string Target() const override { return target_; }
  const GetterSettings& Settings() const override { return settings_; }
  void Configure(GetterSettings settings) override { settings_ = std::move(settings); }
  void SetHooks(PacketHooks hooks) override { hooks_ = std::move(hooks); }

  // Walk with maxRepetitions bindings per simulated packet.
  Task<Error> BulkWalk(std::string oid, snmplib::WalkFunc collector) override;
  Task<Bindings> BulkWalkAll(std::string oid) override;
  // Absent OIDs answer NoSuchInstance under the requested name.
  Task<Packet> Get(std::vector<std::string> oids) override;
  // Repetitions run on past the OID's subtree and stop when the records end.
  Task<Packet> GetBulk(std::vector<std::string> oids, std::uint8_t non_repeaters,
                       std::uint32_t max_repetitions) override;
  // Answers as GetBulk does, into the room of packet's bindings.
  Task<Error> GetBulkInto(std::vector<std::string> oids, std::uint8_t non_repeaters,
                          std::uint32_t max_repetitions, snmplib::Pdu& packet) override;

  // Walk with one binding per simulated packet.
  Task<Error> Walk(std::string oid, snmplib::WalkFunc collector) override;
  Task<Bindings> WalkAll(std::string oid) override;

 private:
  snmplib::Pdu GetNow(const std::vector<std::string>& oids) const;
  void GetBulkNow(const std::vector<std::string>& oids, std::uint8_t non_repeaters,
                  std::uint32_t max_repetitions, snmplib::Pdu& packet) const;
  // Hands each record under root to the collector, then counts the
  // simulated packets of per_packet bindings each.
  void WalkNow(std::string_view root, std::uint32_t per_packet,
               const snmplib::WalkFunc& collector) const;
  common::ParsedOIDs::Position FindOIDOffset(std::string_view oid) const;
  void CountPackets(std::size_t packets) const;

  std::string target_;
  GetterSettings settings_;
  PacketHooks hooks_;
  std::shared_ptr<const common::ParsedOIDs> data_;
};

std::unique_ptr<StaticSNMPGetter> NewStaticSNMPGetter(std::shared_ptr<const common::ParsedOIDs> data,
                                                      const config::snmp_client::Config& config);

}  // namespace zendor::snmp::snmprec
