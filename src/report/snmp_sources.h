#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "report/source.h"
#include "snmp/object.h"
#include "snmp/oid.h"
#include "snmp/table_cells.h"

namespace zendor::report {

// A column of a polled table, read at the row's index under Index. A table
// that was never created reads as empty.
class TableSource final : public Source {
 public:
  TableSource(std::shared_ptr<snmp::Object> table, snmp::OID value, std::string index)
      : Table(std::move(table)), Value(std::move(value)), Index(std::move(index)) {}

  std::string_view Description() const override { return Value.String(); }
  std::optional<Reading> Get(const State& state, const Row& row) const override;
  // A run reads the table's cells of its start, the column found once.
  void BeginRun() override;
  void EndRun() override;
  bool Missing() const override { return missing_; }
  bool Holds(std::string_view index) const override;

  const std::shared_ptr<snmp::Object> Table;
  const snmp::OID Value;
  const std::string Index;  // the index name; empty when the table is not combined

 private:
  // The cell of the run's column in row index, or null.
  const snmp::TableCells::Cell* CellAt(std::string_view index) const;

  std::shared_ptr<const snmp::TableCells> cells_;  // null outside a run, or without cells
  std::optional<std::uint32_t> column_;
  // The row after the one read last. A run, which one task makes, reads the
  // rows mostly in the table's own order: the next index is tried there
  // before it is hashed.
  mutable std::uint32_t next_ = 0;
  bool missing_ = false;
};

// A member of a polled group.
class GroupSource final : public Source {
 public:
  GroupSource(std::shared_ptr<snmp::Object> group, snmp::OID value)
      : Group(std::move(group)), Value(std::move(value)) {}

  std::string_view Description() const override { return Value.String(); }
  std::optional<Reading> Get(const State& state, const Row& row) const override;
  void BeginRun() override;
  bool Missing() const override { return missing_; }

  const std::shared_ptr<snmp::Object> Group;
  const snmp::OID Value;

 private:
  bool missing_ = false;
};

// A polled scalar.
class ScalarSource final : public Source {
 public:
  ScalarSource(std::shared_ptr<snmp::Object> value, snmp::OID oid)
      : Value(std::move(value)), oid_(std::move(oid)) {}

  std::string_view Description() const override { return oid_.String(); }
  std::optional<Reading> Get(const State& state, const Row& row) const override;
  void BeginRun() override;
  bool Missing() const override { return missing_; }

  const std::shared_ptr<snmp::Object> Value;

 private:
  const snmp::OID oid_;
  bool missing_ = false;
};

}  // namespace zendor::report
