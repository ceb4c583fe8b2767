/*
 * Builds a combine's row iterator from its tables' index lists, and steps through the rows,
 * writing one index value per name into a row that is reused.
 */
#include "report/combine.h"

namespace zendor::report {

bool Iterator::Next(Row& row) {
  if (current_ == limit_) return false;
  for (const auto& [name, list] : indexes_) {
    if (list.size() > current_) {
      // Assigning into the existing string reuses the room it already has.
      row.try_emplace(name).first->second.assign(list[current_]);
    } else {
      // A name whose list is shorter than the current row is removed, so no stale value is left in
      // the row.
      row.erase(name);
    }
  }
  ++current_;
  return true;
}

Iterator Combine::NewIterator() const {
  Iterator iterator;
  if (tables_.empty()) {
    iterator.limit_ = 1;
    return iterator;
  }
  for (const TableSource* table : tables_) {
    if (iterator.indexes_.contains(table->Index)) continue;
    std::vector<std::string> list;
    if (table->Table != nullptr) list = table->Table->Indexes();
    // The row count follows the last name that is added. Lists of 3 and then 2 give two rows, and
    // a table without a table pointer gives 0.
    iterator.limit_ = list.size();
    iterator.indexes_.emplace(table->Index, std::move(list));
  }
  return iterator;
}

}  // namespace zendor::report
