/*
 * Answers SNMP reads from a sorted, shared record set instead of the network. Every public call
 * works synchronously through a private helper and returns an already finished task: Get uses
 * GetNow, the bulk gets use GetBulkNow, and the walks use WalkNow. Each lookup goes through
 * FindOIDOffset, which splits the OID into numbers and asks the records for its position. When the
 * OID is not recorded, that position is where it would sit. Each helper ends with CountPackets, so
 * the hooks see as many packets as a live exchange would send.
 */
#include "snmp/snmprec/static_getter.h"

#include <algorithm>

#include "lib/kit/runtime/task.h"
#include "snmp/snmprec/oid_parts.h"

namespace zendor::snmp::snmprec {

using snmplib::Asn1BER;

namespace {

bool IsException(Asn1BER type) {
  return type == Asn1BER::NoSuchObject || type == Asn1BER::NoSuchInstance;
}

snmplib::Variable Missing(const std::string& oid) {
  // Keeps the name exactly as the caller wrote it, so an unmatched ".1.3..." comes back with its
  // leading dot.
  return {oid, Asn1BER::NoSuchInstance, std::monostate()};
}

}  // namespace

StaticSNMPGetter::StaticSNMPGetter(std::shared_ptr<const common::ParsedOIDs> data,
                                   const config::snmp_client::Config& config)
    : target_(config.Host),
      settings_{config.Version, config.Community.Value(), "", config.MaxOids, config.MaxRepetitions,
                config.Retries, config.Timeout},
      data_(std::move(data)) {}

common::ParsedOIDs::Position StaticSNMPGetter::FindOIDOffset(std::string_view oid) const {
  std::vector<std::int64_t> parts;
  SplitOID(oid, parts);
  return data_->Find(parts);
}

// Each simulated packet is one request and one reply: OnSent, then OnReceived, each called only if
// it is set.
void StaticSNMPGetter::CountPackets(std::size_t packets) const {
  for (std::size_t i = 0; i < packets; ++i) {
    if (hooks_.OnSent) hooks_.OnSent();
    if (hooks_.OnReceived) hooks_.OnReceived();
  }
}

snmplib::Pdu StaticSNMPGetter::GetNow(const std::vector<std::string>& oids) const {
  snmplib::Pdu packet;
  packet.Variables.reserve(oids.size());
  for (const std::string& oid : oids) {
    common::ParsedOIDs::Position position = FindOIDOffset(oid);
    if (!position.exact) {
      packet.Variables.push_back(Missing(oid));
      continue;
    }
    snmplib::Variable pdu = (*data_)[position.index].PDU();
    // Get reports a stored NoSuchObject as NoSuchInstance. GetBulk's non-repeaters keep the stored
    // tag instead.
    if (pdu.Type == Asn1BER::NoSuchObject) pdu.Type = Asn1BER::NoSuchInstance;
    packet.Variables.push_back(std::move(pdu));
  }
  CountPackets(1);
  return packet;
}

void StaticSNMPGetter::GetBulkNow(const std::vector<std::string>& oids, std::uint8_t non_repeaters,
                                  std::uint32_t max_repetitions, snmplib::Pdu& packet) const {
  // The other fields as in a fresh answer; the bindings keep their room.
  std::vector<snmplib::Variable> bindings = std::move(packet.Variables);
  // The reset comes after the move; resetting first would throw away the bindings' storage.
  packet = {};
  std::size_t used = 0;
  // Hands out the old bindings in order for PDUInto to overwrite. It grows the vector by one only
  // after they run out.
  auto next = [&bindings, &used]() -> snmplib::Variable& {
    if (used == bindings.size()) bindings.emplace_back();
    return bindings[used++];
  };
  // More non-repeaters than OIDs are clamped; every OID past this count repeats.
  std::size_t fixed = std::min<std::size_t>(non_repeaters, oids.size());
  for (std::size_t i = 0; i < fixed; ++i) {
    common::ParsedOIDs::Position position = FindOIDOffset(oids[i]);
    if (position.exact) {
      (*data_)[position.index].PDUInto(next());
    } else {
      next() = Missing(oids[i]);
    }
  }
  for (std::size_t i = fixed; i < oids.size(); ++i) {
    common::ParsedOIDs::Position position = FindOIDOffset(oids[i]);
    // An exact match starts after itself; an inexact position already names the next record. For
    // example, in the system records "…1.1.6" lands on the exception 6.0, skips it, then yields
    // 7.0 and 2.1.0 before the records end.
    std::size_t index = position.index + (position.exact ? 1 : 0);
    // Only returned bindings count toward max_repetitions, so skipped exceptions don't use it up.
    // No subtree check applies.
    for (std::uint32_t taken = 0; taken < max_repetitions && index < data_->size(); ++index) {
      const common::ParsedOID record = (*data_)[index];
      if (IsException(record.GetPDUType())) continue;
      record.PDUInto(next());
      ++taken;
    }
  }
  // Drops any old bindings beyond those written this time.
  bindings.resize(used);
  packet.Variables = std::move(bindings);
  CountPackets(1);
}

void StaticSNMPGetter::WalkNow(std::string_view root, std::uint32_t per_packet,
                               const snmplib::WalkFunc& collector) const {
  common::ParsedOIDs::Position position = FindOIDOffset(root);
  std::size_t collected = 0;
  // A recorded root is excluded from its own walk. The first record whose name lacks root as a
  // text prefix ends the walk, and the collector's returned error is ignored.
  for (std::size_t index = position.index + (position.exact ? 1 : 0); index < data_->size();
       ++index) {
    const common::ParsedOID record = (*data_)[index];
    // A plain text prefix, as recorded names are compared.
    if (!record.PDUNameStartsWith(root)) break;
    if (IsException(record.GetPDUType())) continue;
    collector(record.PDU());
    ++collected;
  }
  // A per-packet size of zero (MaxRepetitions 0) counts no packets and avoids dividing by zero.
  if (per_packet == 0) return;
  // Rounds up: 4 bindings at 3 per packet count as 2 packets, and an empty walk counts none.
  CountPackets((collected + per_packet - 1) / per_packet);
}

SNMPGetter::Task<SNMPGetter::Error> StaticSNMPGetter::BulkWalk(std::string oid,
                                                                snmplib::WalkFunc collector) {
  WalkNow(oid, settings_.MaxRepetitions, collector);
  co_return Error();
}

SNMPGetter::Task<SNMPGetter::Bindings> StaticSNMPGetter::BulkWalkAll(std::string oid) {
  std::vector<snmplib::Variable> bindings;
  WalkNow(oid, settings_.MaxRepetitions, [&bindings](const snmplib::Variable& pdu) {
    bindings.push_back(pdu);
    return Error();
  });
  co_return bindings;
}

SNMPGetter::Task<SNMPGetter::Packet> StaticSNMPGetter::Get(std::vector<std::string> oids) {
  co_return GetNow(oids);
}

SNMPGetter::Task<SNMPGetter::Packet> StaticSNMPGetter::GetBulk(std::vector<std::string> oids,
                                                               std::uint8_t non_repeaters,
                                                               std::uint32_t max_repetitions) {
  snmplib::Pdu packet;
  GetBulkNow(oids, non_repeaters, max_repetitions, packet);
  co_return packet;
}

SNMPGetter::Task<SNMPGetter::Error> StaticSNMPGetter::GetBulkInto(std::vector<std::string> oids,
                                                                   std::uint8_t non_repeaters,
                                                                   std::uint32_t max_repetitions,
                                                                   snmplib::Pdu& packet) {
  GetBulkNow(oids, non_repeaters, max_repetitions, packet);
  co_return Error();
}

SNMPGetter::Task<SNMPGetter::Error> StaticSNMPGetter::Walk(std::string oid,
                                                            snmplib::WalkFunc collector) {
  WalkNow(oid, 1, collector);
  co_return Error();
}

SNMPGetter::Task<SNMPGetter::Bindings> StaticSNMPGetter::WalkAll(std::string oid) {
  std::vector<snmplib::Variable> bindings;
  WalkNow(oid, 1, [&bindings](const snmplib::Variable& pdu) {
    bindings.push_back(pdu);
    return Error();
  });
  co_return bindings;
}

std::unique_ptr<StaticSNMPGetter> NewStaticSNMPGetter(std::shared_ptr<const common::ParsedOIDs> data,
                                                      const config::snmp_client::Config& config) {
  return std::make_unique<StaticSNMPGetter>(std::move(data), config);
}

}  // namespace zendor::snmp::snmprec
