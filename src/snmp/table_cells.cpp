#include "snmp/table_cells.h"

#include <algorithm>
#include <atomic>
#include <functional>

namespace zendor::snmp {

void TableCells::Clear() {
  used_ = 0;
  rows_.clear();
  order_.clear();
  slots_.clear();
  dropped_ = 0;
}

void TableCells::Add(std::string_view column, std::string_view index,
                     const snmplib::Variable& pdu, snmp::Value::Clock::time_point time) {
  if (used_ == cells_.size()) cells_.emplace_back();
  Cell& cell = cells_[used_++];
  cell.Index.assign(index);
  cell.Value.Assign(column, pdu, time);
}

std::size_t TableCells::Slot(std::string_view index) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(index) & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == 0 || cells_[rows_[slots_[slot] - 1].Named].Index == index) return slot;
  }
}

void TableCells::Finish() {
  rows_.clear();
  dropped_ = 0;
  // At most half full, so that probes stay short and always end.
  std::size_t size = 16;
  while (size < 2 * used_) size *= 2;
  slots_.assign(size, 0);
  rowOf_.resize(used_);
  for (std::uint32_t cell = 0; cell < used_; ++cell) {
    std::size_t slot = Slot(cells_[cell].Index);
    if (slots_[slot] == 0) {
      rows_.push_back({.Named = cell});
      slots_[slot] = static_cast<std::uint32_t>(rows_.size());
    }
    rowOf_[cell] = slots_[slot] - 1;
    ++rows_[rowOf_[cell]].Count;
  }
  std::uint32_t first = 0;
  for (Row& row : rows_) {
    row.First = first;
    first += row.Count;
    row.Count = 0;
  }
  order_.resize(used_);
  for (std::uint32_t cell = 0; cell < used_; ++cell) {
    Row& row = rows_[rowOf_[cell]];
    order_[row.First + row.Count++] = cell;
  }
  auto column = [this](std::uint32_t cell) -> const std::string& {
    return cells_[cell].Value.OID.String();
  };
  for (Row& row : rows_) {
    auto begin = order_.begin() + row.First;
    auto end = begin + row.Count;
    // Insertion sort, stable: a row's cells mostly arrive in column order.
    for (auto it = begin + 1; it < end; ++it) {
      std::uint32_t cell = *it;
      auto hole = it;
      for (; hole > begin && column(*(hole - 1)) > column(cell); --hole) *hole = *(hole - 1);
      *hole = cell;
    }
    auto kept = begin;
    for (auto it = begin; it < end; ++it) {
      if (it + 1 < end && column(*it) == column(*(it + 1))) continue;
      *kept++ = *it;
    }
    dropped_ += static_cast<std::size_t>(end - kept);
    row.Count = static_cast<std::uint32_t>(kept - begin);
  }
}

const snmp::Value* TableCells::Find(std::string_view column, std::string_view index) const {
  if (slots_.empty()) return nullptr;
  std::uint32_t row = slots_[Slot(index)];
  if (row == 0) return nullptr;
  std::span<const std::uint32_t> cells = RowCells(row - 1);
  auto found = std::lower_bound(cells.begin(), cells.end(), column, [this](std::uint32_t cell, std::string_view c) {
    return std::string_view(cells_[cell].Value.OID.String()) < c;
  });
  if (found == cells.end() || cells_[*found].Value.OID.String() != column) return nullptr;
  return &cells_[*found].Value;
}

std::vector<std::size_t> TableCells::RowsByIndex() const {
  std::vector<std::size_t> rows(rows_.size());
  for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = row;
  std::sort(rows.begin(), rows.end(),
            [this](std::size_t a, std::size_t b) { return RowIndex(a) < RowIndex(b); });
  return rows;
}

std::shared_ptr<TableCells> ClearedCells(std::shared_ptr<TableCells> spare) {
  if (spare.use_count() != 1) return std::make_shared<TableCells>();
  // The last reader let go: what it read happens before the refill.
  std::atomic_thread_fence(std::memory_order_acquire);
  spare->Clear();
  return spare;
}

}  // namespace zendor::snmp
