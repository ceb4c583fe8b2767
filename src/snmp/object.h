#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task_fwd.h"
#include "logger/logger.h"
#include "metrics/polling_metrics.h"
#include "snmp/oid.h"
#include "snmp/request_client.h"
#include "snmp/sync.h"
#include "scriptvalue/builder.h"
#include "snmp/value.h"

namespace zendor::snmp {

// The kinds of polled object.
using ObjectKind = std::string_view;
inline constexpr ObjectKind kScalar = "scalar";
inline constexpr ObjectKind kGroup = "group";
inline constexpr ObjectKind kTable = "table";
inline constexpr ObjectKind kJoinTable = "join-table";

class TableCells;

// Time text (UTC, whole seconds) to the snmprec lines collected then.
using InspectLines = std::map<std::string, std::vector<std::string>>;

// The latest values of one polled SNMP source. Sync runs only in the
// object's poll task; every other operation may run from any task and sees
// one complete data set. A failed sync keeps the previous data.
class Object {
 public:
  virtual ~Object() = default;

  virtual std::size_t Count() const = 0;
  // The value under column oid and row index, or null.
  virtual std::shared_ptr<const snmp::Value> Get(const OID& oid, std::string_view index) const = 0;
  // The published cells of a table, which never change: many reads of one
  // data set take one lock. Null for objects that keep no cells.
  virtual std::shared_ptr<const TableCells> Cells() const { return nullptr; }
  virtual std::string GetOrigin() const = 0;
  virtual std::shared_ptr<metrics::PollingMetrics> GetPollingMetricsForTesting() const = 0;
  virtual std::vector<std::string> Indexes() const = 0;
  virtual InspectLines Inspect() const = 0;
  // Empty on success.
  virtual kit::runtime::Task<std::vector<kit::errors::Error>> Sync(
      snmp::Client& client, std::chrono::nanoseconds period, logger::Logger log) = 0;
  virtual std::string Type() const = 0;
  // The whole object as one script value.
  virtual void Value(scriptvalue::ScriptValueBuilder& out) const = 0;
  // Fires after the first successful sync.
  virtual kit::runtime::Signal WaitForSync() const = 0;
  // How many data sets were published, and a signal that fires when the next
  // one is: a higher count means newer data.
  virtual std::pair<std::uint64_t, kit::runtime::Signal> Published() const = 0;
  // When its polls begin and how to move them, shared by its poll task and
  // the reports that read it.
  virtual const snmp::Sync& Polls() const = 0;
  // Takes the rows from the next sync on from filter (none: the walked index
  // column); false for an object whose rows no index filter chooses.
  virtual bool SetIndexFilter(std::optional<std::vector<std::string>> /*filter*/) {
    return false;
  }
};

// The objects one report reads, by OID.
class Objects {
 public:
  std::map<OID, std::shared_ptr<Object>> Items;

  std::shared_ptr<Object> Find(const OID& oid) const;
  // True once every object has synced; false when ctx ends first.
  kit::runtime::Task<bool> WaitForSync(kit::runtime::Context ctx) const;
  // Ends once every object has polled once, well or not: the error names each
  // object none of whose polls has succeeded yet, with why its latest failed.
  // When ctx ends first, the error names the object whose first poll had not
  // ended.
  kit::runtime::Task<kit::errors::Error> WaitForFirstPolls(kit::runtime::Context ctx) const;
};

// The snmprec lines of values, by their collection second in UTC, written
// as 2006-01-02T15:04:05Z.
void AddInspectLine(InspectLines& lines, const snmp::Value& value);

}  // namespace zendor::snmp
