#include "report/snmp_sources.h"

namespace zendor::report {

namespace {

// The typed value as held, also when its representation did not match its tag.
std::optional<Reading> Read(const snmp::Value* value, std::string_view index) {
  if (value == nullptr) return std::nullopt;
  return Reading{convert::FromTyped(value->Get().first), index, value->Time};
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
  return Read(cells_->Find(*column_, index), index);
}

void TableSource::BeginRun() {
  cells_ = Table == nullptr ? nullptr : Table->Cells();
  if (cells_ != nullptr) column_ = cells_->ColumnNumber(Value.String());
}

void TableSource::EndRun() {
  // Held cells would keep the table's next sync from reusing them.
  cells_.reset();
  column_.reset();
}

std::optional<Reading> GroupSource::Get(const State&, const Row&) const {
  return Read(Group.get(), Value, "");
}

std::optional<Reading> ScalarSource::Get(const State&, const Row&) const {
  return Read(Value.get(), snmp::OID(), "");
}

}  // namespace zendor::report
