/*
 * Fetches a join table's named columns for given rows with one exact GET list and turns each
 * answer into a cell tagged with its column and row. A refresh countdown decides whether a sync
 * asks the device or returns the cells already held. Held cells are replaced only when the request
 * succeeds.
 */
#include "snmp/join/group.h"

#include "lib/kit/runtime/task.h"
#include "lib/snmp/oid.h"

namespace zendor::snmp::join {

namespace errors = kit::errors;

Group::Group(std::string name, OID tableOID, std::vector<OID> columns, std::int64_t refresh,
             const kit::runtime::Clock& clock)
    : name_(std::move(name)),
      ready_(refresh),
      table_oid_(std::move(tableOID)),
      group_(std::move(columns)),
      clock_(&clock) {}

kit::runtime::Task<GroupSync> Group::Sync(snmp::Client& client, std::vector<std::string> indexes,
                                          logger::Logger log) {
  // Tick runs on every call, so the countdown advances even when nothing is held. After Forget, a
  // fetch happens even though it is not due.
  if (!ready_.Tick() && values_) co_return GroupSync{values_, std::nullopt, {}};
  log.Debug("sync table group", "group", name_);
  // With no rows there is no request and has_synced_ stays false, yet this tick's refresh is
  // already spent.
  if (indexes.empty()) co_return GroupSync{values_, std::nullopt, {}};

  struct Request {
    const OID* Column;
    const std::string* Index;
  };
  std::vector<Request> requests;
  std::vector<OID> oids;
  // The list is row-major: for rows 1 and 2 and columns a and b it is a.1, b.1, a.2, b.2.
  requests.reserve(indexes.size() * group_.size());
  oids.reserve(indexes.size() * group_.size());
  for (const std::string& index : indexes) {
    for (const OID& column : group_) {
      std::string oid = column.String() + "." + index;
      // The request would fail as a whole on the wire, and so would every
      // later poll.
      if (!snmplib::Oid::Parse(oid)) {
        // An invalid OID ends this sync before any request, with the held cells and no figures.
        co_return GroupSync{values_, std::nullopt,
                            errors::Errorf("index {:?} of group {} gives no valid OID: {}",
                                           index, name_, oid)};
      }
      requests.push_back(Request{&column, &index});
      oids.emplace_back(std::move(oid));
    }
  }

  auto cells = std::make_shared<std::vector<join::Value>>();
  cells->reserve(requests.size());
  std::size_t next = 0;
  Collector collect = [&](const snmplib::Variable& pdu) {
    std::string_view name = pdu.Name;
    if (name.starts_with('.')) name.remove_prefix(1);
    // Answers come in request order; matching the name as well keeps a short
    // answer from shifting every later cell into the wrong row.
    std::size_t at = next;
    while (at < oids.size() && oids[at].String() != name) ++at;
    if (at == oids.size()) at = next;
    // Answers beyond the request list are dropped.
    if (at >= requests.size()) return errors::Error();
    cells->push_back(join::Value{*requests[at].Column, *requests[at].Index, pdu, clock_->Now()});
    next = at + 1;
    return errors::Error();
  };
  auto get_all = client.GetAll(table_oid_, oids, collect);
  Client::Reply reply = co_await std::move(get_all);
  // On error, values_ is left as it was, but the request figures are still returned.
  if (reply.Err) co_return GroupSync{values_, std::move(reply.Metrics), reply.Err};
  values_ = std::move(cells);
  has_synced_ = true;
  co_return GroupSync{values_, std::move(reply.Metrics), {}};
}

}  // namespace zendor::snmp::join
