/*
 * Sorts the SNMP sources of every group into one OID map per kind, for checking report fields.
 * gNMI sources are skipped. It never stops at a problem: each one is added to Errors and the walk
 * goes on, so a single pass reports every duplicate, bad join and missing interval.
 */
#include "config/source_map.h"

#include "config/yaml/yaml_node.h"

namespace zendor::config {

namespace errors = kit::errors;

SourceMap NewSourceMap(const SourceGroups& groups) {
  SourceMap map;
  for (const auto& [group, sources] : groups) {
    for (const auto& source : sources) {
      // An empty Kind is a gNMI source, which has no OID to map.
      if (source->Kind.empty()) continue;
      std::map<std::string, std::shared_ptr<const Source>>* by_oid = nullptr;
      if (source->Kind == "group") {
        by_oid = &map.SnmpGroups;
      } else if (source->Kind == "table") {
        by_oid = &map.SnmpTables;
      } else if (source->Kind == "scalar") {
        by_oid = &map.SnmpValues;
      } else {
        // A source of unknown kind is not mapped, but its join and interval checks below still
        // run.
        map.Errors.push_back(
            errors::Errorf("unexpected source type '{}' in source {} loaded from {}", source->Kind,
                           source->Name, source->Origin));
      }
      if (by_oid) {
        // operator[] inserts a null pointer the first time an OID is seen, so a non-null pointer
        // means an earlier source of the same kind already holds it. The later source is reported
        // and then replaces it. Equal OIDs of different kinds never clash, since each kind has its
        // own map.
        auto& held = (*by_oid)[source->OID];
        if (held) {
          map.Errors.push_back(errors::Errorf(
              "OID {} in {} source {} loaded from {} also appears in {} source {} loaded from {}",
              source->OID, source->Kind, source->Name, source->Origin, held->Kind, held->Name,
              held->Origin));
        }
        held = source;
      }
      // As the message says, the index must be a column under the source's table; for table OID T,
      // T.1.1 is one.
      if (source->Join.InUse() && !source->Join.IndexIsColumn(source->OID)) {
        map.Errors.push_back(errors::Errorf(
            "join index {} of source {} at {} is not a column (a table OID, 1 and the column "
            "number, such as {}.1.1 of the source's table): a walk of it gives no rows",
            source->Join.Index, source->Name,
            WrittenAt(source->Origin, source->Join.IndexPlace),
            source->OID));
      }
      if (source->Join.InUse()) {
        // One error is added for each join group that has no refresh count.
        for (const std::string& group : source->Join.GroupsWithoutRefresh()) {
          map.Errors.push_back(errors::Errorf(
              "join group {} of source {} at {} has no refresh count, without which the "
              "table fails at every poll (refresh: {{group: {{{}: 1}}}} fetches it every poll)",
              group, source->Name,
              WrittenAt(source->Origin, source->Join.Place), group));
        }
      }
      // Any mapped or unknown-kind source without a valid interval is reported.
      if (!source->Interval.Valid()) {
        map.Errors.push_back(errors::Errorf("source {} loaded from {} has no interval",
                                            source->Name, source->Origin));
      }
    }
  }
  return map;
}

}  // namespace zendor::config
