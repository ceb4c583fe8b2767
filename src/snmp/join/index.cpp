/*
 * Keeps the row list of a join table. Either a fixed filter list is returned on every sync, or the
 * index column is walked on its refresh countdown, keeping distinct row texts in first-seen order.
 * A walk that fails, is rejected by RowIndexOf, or yields no rows returns an error and leaves the
 * held rows unchanged.
 */
#include "snmp/join/index.h"

#include <unordered_set>

#include "lib/kit/runtime/task.h"
#include "snmp/value.h"

namespace zendor::snmp::join {

namespace errors = kit::errors;

errors::Result<std::string> RowIndexOf(const snmplib::Variable& pdu) {
  if (pdu.Type == snmplib::Asn1BER::Integer) {
    // A tag of Integer whose payload is not int64 falls through to the error.
    if (const auto* number = std::get_if<std::int64_t>(&pdu.Value)) return std::to_string(*number);
  }
  if (pdu.Type == snmplib::Asn1BER::OctetString) {
    if (const auto* bytes = std::get_if<std::string>(&pdu.Value)) return *bytes;
  }
  // A Value is built here only to name the type in the message.
  const TypedValue typed = snmp::Value(OID(), pdu, {}).Get().first;
  return tl::unexpected(errors::Errorf("unexpected index value {}", TypedValueTypeName(typed)));
}

Index::Index(OID tableOID, OID index, std::int64_t refresh)
    : table_oid_(std::move(tableOID)), index_(std::move(index)), ready_(refresh) {}

Index::Index(OID tableOID, OID index, std::int64_t refresh,
             const std::vector<std::string>& filter)
    : Index(std::move(tableOID), std::move(index), refresh) {
  SetFilter(filter);
}

void Index::SetFilter(std::optional<std::vector<std::string>> filter) {
  // An empty list still counts as a filter. nullopt also clears values_, so the next Tick test
  // cannot short-circuit and the walk happens at once.
  is_filtered_ = filter.has_value();
  values_ = std::move(filter);
}

kit::runtime::Task<IndexSync> Index::Sync(snmp::Client& client, logger::Logger log) {
  if (!ready_.Tick() && values_) co_return IndexSync{*values_, std::nullopt, {}};
  log.Debug("sync table indexes", "root", index_.String());
  // is_filtered_ is only set together with a value, so *values_ holds the fixed rows.
  if (is_filtered_) {
    log.Debug("sync table indexes (from device filter)", "root", index_.String());
    co_return IndexSync{*values_, std::nullopt, {}};
  }
  std::vector<std::string> walked;
  // A walk that falls back to GETNEXT passes its first answers again.
  std::unordered_set<std::string> seen;
  // Kept apart: a replayed walk goes on past a collector's error.
  errors::Error rejected;
  Collector collect = [&walked, &seen, &rejected](const snmplib::Variable& pdu) {
    auto row = RowIndexOf(pdu);
    if (!row) {
      // Only the first rejection is kept.
      if (!rejected) rejected = row.error();
      return row.error();
    }
    // Duplicates are dropped in first-seen order: 1, 2, 1, 2, 3 gives 1, 2, 3.
    if (seen.insert(*row).second) walked.push_back(std::move(*row));
    return errors::Error();
  };
  auto walk = client.Walk(table_oid_, index_, collect);
  Client::Reply reply = co_await std::move(walk);
  // A rejection is reported only when the walk itself ended without error.
  if (!reply.Err) reply.Err = rejected;
  if (reply.Err) co_return IndexSync{{}, std::move(reply.Metrics), reply.Err};
  if (walked.empty()) {
    co_return IndexSync{{}, std::move(reply.Metrics),
                        errors::Errorf("the index column {} gave no rows", index_.String())};
  }
  // A copy is stored because walked is moved into the result.
  values_ = walked;
  co_return IndexSync{std::move(walked), std::move(reply.Metrics), {}};
}

}  // namespace zendor::snmp::join
