#include "snmp/table_cells.h"

#include <algorithm>
#include <atomic>
#include <functional>

namespace zendor::snmp {

void TableCells::Clear() {
  used_ = 0;
  rows_.clear();
  order_.clear();
  orderColumns_.clear();
  slots_.clear();
  columns_.clear();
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

namespace {

// Smallest power of two at least twice count and 16: tables at most half
// full, so that probes stay short and always end.
std::size_t SlotCount(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  return size;
}

// Drops spare capacity, so that a table that fell gives its memory back and
// growth leaves no slack. Steady polls keep the exact size and reallocate
// nothing.
template <class T>
void Fit(std::vector<T>& storage) {
  if (storage.capacity() > storage.size()) storage.shrink_to_fit();
}

}  // namespace

std::size_t TableCells::ColumnSlot(std::string_view text) const {
  const std::size_t mask = columnSlots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(text) & mask;; slot = (slot + 1) & mask) {
    if (columnSlots_[slot] == 0 || ColumnText(columns_[columnSlots_[slot] - 1]) == text) return slot;
  }
}

void TableCells::IndexColumns() {
  columnSlots_.assign(SlotCount(columns_.size()), 0);
  for (std::uint32_t column = 0; column < columns_.size(); ++column) {
    columnSlots_[ColumnSlot(ColumnText(columns_[column]))] = column + 1;
  }
}

void TableCells::IndexRows() {
  slots_.assign(SlotCount(rows_.size()), 0);
  for (std::uint32_t row = 0; row < rows_.size(); ++row) slots_[Slot(RowIndex(row))] = row + 1;
}

void TableCells::NumberColumns() {
  // Sized for the last poll's columns, grown when more arrive: a table has
  // far fewer columns than cells.
  columnSlots_.assign(SlotCount(columns_.capacity()), 0);
  columns_.clear();
  for (std::uint32_t cell = 0; cell < used_; ++cell) {
    const std::string& text = ColumnText(cell);
    // Walks bring a column's cells together: most cells take their
    // predecessor's column after one compare.
    if (cell > 0 && ColumnText(cell - 1) == text) {
      cells_[cell].Column = cells_[cell - 1].Column;
      continue;
    }
    const std::size_t slot = ColumnSlot(text);
    if (columnSlots_[slot] == 0) {
      columns_.push_back(cell);
      columnSlots_[slot] = static_cast<std::uint32_t>(columns_.size());
      if (SlotCount(columns_.size()) > columnSlots_.size()) IndexColumns();
      cells_[cell].Column = static_cast<std::uint32_t>(columns_.size() - 1);
    } else {
      cells_[cell].Column = columnSlots_[slot] - 1;
    }
  }
  // Renumbered in byte order, so that ordering cells by number orders them by text.
  std::vector<std::uint32_t> ranked(columns_.size());
  for (std::uint32_t column = 0; column < ranked.size(); ++column) ranked[column] = column;
  std::sort(ranked.begin(), ranked.end(), [this](std::uint32_t a, std::uint32_t b) {
    return ColumnText(columns_[a]) < ColumnText(columns_[b]);
  });
  std::vector<std::uint32_t> rank(ranked.size());
  for (std::uint32_t position = 0; position < ranked.size(); ++position) {
    rank[ranked[position]] = position;
    ranked[position] = columns_[ranked[position]];
  }
  columns_ = std::move(ranked);
  for (std::uint32_t cell = 0; cell < used_; ++cell) cells_[cell].Column = rank[cells_[cell].Column];
}

void TableCells::Finish() {
  cells_.resize(used_);
  Fit(cells_);
  rows_.clear();
  dropped_ = 0;
  NumberColumns();
  // As the columns: sized for the last poll's rows, grown as needed.
  slots_.assign(SlotCount(rows_.capacity()), 0);
  rowOf_.resize(used_);
  for (std::uint32_t cell = 0; cell < used_; ++cell) {
    const std::size_t slot = Slot(cells_[cell].Index);
    std::uint32_t row = slots_[slot];
    if (row == 0) {
      rows_.push_back({.Named = cell});
      row = static_cast<std::uint32_t>(rows_.size());
      slots_[slot] = row;
      if (SlotCount(rows_.size()) > slots_.size()) IndexRows();
    }
    rowOf_[cell] = row - 1;
    ++rows_[row - 1].Count;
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
  auto column = [this](std::uint32_t cell) { return cells_[cell].Column; };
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
  orderColumns_.resize(used_);
  for (std::size_t position = 0; position < used_; ++position) {
    orderColumns_[position] = column(order_[position]);
  }
  Fit(rows_);
  Fit(rowOf_);
  Fit(order_);
  Fit(orderColumns_);
  Fit(slots_);
  Fit(columns_);
  Fit(columnSlots_);
}

std::optional<std::uint32_t> TableCells::ColumnNumber(std::string_view column) const {
  auto found = std::lower_bound(columns_.begin(), columns_.end(), column,
                                [this](std::uint32_t cell, std::string_view c) {
                                  return std::string_view(ColumnText(cell)) < c;
                                });
  if (found == columns_.end() || ColumnText(*found) != column) return std::nullopt;
  return static_cast<std::uint32_t>(found - columns_.begin());
}

const snmp::Value* TableCells::Find(std::string_view column, std::string_view index) const {
  std::optional<std::uint32_t> number = ColumnNumber(column);
  return number ? Find(*number, index) : nullptr;
}

const snmp::Value* TableCells::Find(std::uint32_t column, std::string_view index) const {
  if (slots_.empty()) return nullptr;
  std::uint32_t row = slots_[Slot(index)];
  if (row == 0) return nullptr;
  const Row& found = rows_[row - 1];
  const auto begin = orderColumns_.begin() + found.First;
  const auto end = begin + found.Count;
  const auto at = std::lower_bound(begin, end, column);
  if (at == end || *at != column) return nullptr;
  return &cells_[order_[static_cast<std::size_t>(at - orderColumns_.begin())]].Value;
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
