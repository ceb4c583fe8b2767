#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "convert/value.h"
#include "report/state.h"

namespace zendor::report {

// One combined row: index name to the row's index text under that name.
// The same map a process script is handed.
using Row = std::map<std::string, std::string>;

// What a source has for one row.
struct Reading {
  convert::Value Value;
  std::string_view Index;  // the row index the value was read at; points into the row
  std::chrono::system_clock::time_point Time;  // when it was collected; zero for device facts
};

// Where a field's values come from.
class Source {
 public:
  virtual ~Source() = default;
  // Names the source in tweak logs: an OID, or "group.value" of a device fact.
  virtual std::string_view Description() const = 0;
  // None when the source has nothing for this row.
  virtual std::optional<Reading> Get(const State& state, const Row& row) const = 0;
  // Bracket the rows of one run: a source may take the data it reads once at
  // the start and must let it go at the end.
  virtual void BeginRun() {}
  virtual void EndRun() {}
  // Whether, as of the last BeginRun, the device lacks what this source
  // reads: it answered the OID as absent, or none of a table's rows has the
  // column.
  virtual bool Missing() const { return false; }
  // Whether, as of the last BeginRun, the source has a value at the row
  // index; only tables tell rows apart.
  virtual bool Holds(std::string_view /*index*/) const { return true; }
};

}  // namespace zendor::report
