#include "report/snmp_sources.h"

namespace zendor::report {

namespace {

// Whether the device answered the OID as absent (noSuchObject,
// noSuchInstance, endOfMibView) or with no value.
bool Absent(const snmp::Value& value) {
  return std::holds_alternative<std::monostate>(value.Get().first);
}

// The typed value as held, also when its representation did not match its
// tag; none for an absent one.
std::optional<Reading> Read(const snmp::Value* value, std::string_view index) {
  if (value == nullptr || Absent(*value)) return std::nullopt;
  return Reading{convert::FromTyped(value->Get().first), index, value->Time};
}

// A synced object without a value under oid, or with an absent one.
bool Lacks(const snmp::Object* object, const snmp::OID& oid) {
  if (object == nullptr || !object->WaitForSync().Fired()) return false;
  std::shared_ptr<const snmp::Value> value = object->Get(oid, "");
  return value == nullptr || Absent(*value);
}

// As above, for a cell of cells.
std::optional<Reading> Read(const snmp::TableCells& cells, const snmp::TableCells::Cell* cell,
                            std::string_view index) {
  if (cell == nullptr) return std::nullopt;
  snmp::TypedValue typed = cells.Typed(*cell).first;
  if (std::holds_alternative<std::monostate>(typed)) return std::nullopt;
  return Reading{convert::FromTyped(std::move(typed)), index, cell->Time};
}

std::optional<Reading> Read(const snmp::Object* object, const snmp::OID& oid,
                            std::string_view index) {
  if (object == nullptr) return std::nullopt;
  std::shared_ptr<const snmp::Value> value = object->Get(oid, index);
  return Read(value.get(), index);
}

}  // namespace

std::optional<Reading> TableSource::Get(const State&, const Row& row) const {
  const auto found = row.find(Index);
  const std::string_view index = found == row.end() ? std::string_view() : found->second;
  if (cells_ == nullptr) return Read(Table.get(), Value, index);
  if (!column_) return std::nullopt;
  return Read(*cells_, CellAt(index), index);
}

const snmp::TableCells::Cell* TableSource::CellAt(std::string_view index) const {
  std::optional<std::uint32_t> row;
  if (next_ < cells_->RowCount() && cells_->RowIndex(next_) == index) {
    row = next_;
  } else {
    row = cells_->RowNumber(index);
  }
  if (!row) return nullptr;
  next_ = *row + 1;
  return cells_->FindInRow(*column_, *row);
}

void TableSource::BeginRun() {
  cells_ = Table == nullptr ? nullptr : Table->Cells();
  if (cells_ != nullptr) column_ = cells_->ColumnNumber(Value.String());
  next_ = 0;
  missing_ = cells_ != nullptr && cells_->RowCount() > 0 && !column_;
}

bool TableSource::Holds(std::string_view index) const {
  if (cells_ != nullptr) return column_ && cells_->Find(*column_, index) != nullptr;
  return Table != nullptr && Table->Get(Value, index) != nullptr;
}

void TableSource::EndRun() {
  // Held cells would keep the table's next sync from reusing them.
  cells_.reset();
  column_.reset();
}

std::optional<Reading> GroupSource::Get(const State&, const Row&) const {
  return Read(Group.get(), Value, "");
}

void GroupSource::BeginRun() { missing_ = Lacks(Group.get(), Value); }

std::optional<Reading> ScalarSource::Get(const State&, const Row&) const {
  return Read(Value.get(), snmp::OID(), "");
}

void ScalarSource::BeginRun() { missing_ = Lacks(Value.get(), oid_); }

}  // namespace zendor::report
