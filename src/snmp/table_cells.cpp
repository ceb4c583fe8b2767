/*
 * Stores the cells of one table poll in flat vectors and string arenas, then indexes them for
 * lookup. Add gives each cell a column number by hashing and a row number, mostly by checking
 * nearby rows first. Byte strings go to bytes_; numbers are packed into Bits. Finish puts the
 * columns in byte order and renumbers the cells. It then lays out order_ so that each row's cells
 * are contiguous, sorted by column and free of duplicates. Lookups need Finish first, and Clear
 * and ClearedCells reuse the storage across polls.
 */
#include "snmp/table_cells.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <type_traits>

#include "snmp/oid.h"

namespace zendor::snmp {

namespace {

using snmplib::VariableValue;

// Smallest power of two at least twice count and 16: tables at most half
// full, so that probes stay short and always end.
std::size_t SlotCount(std::size_t count) {
  // 20 rows: 16 < 40, 32 < 40, so 64 slots.
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  return size;
}

// Whether name is column, ".", index.
bool NamedAs(std::string_view name, std::string_view column, std::string_view index) {
  return name.size() == column.size() + index.size() + 1 && name.starts_with(column) &&
         name[column.size()] == '.' && name.ends_with(index);
}

template <class T>
std::uint64_t Pack(const T& value) {
  // Floating values keep their bit pattern so Unpack restores them exactly; a float fills the low
  // 32 bits.
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<std::uint32_t>(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<std::uint64_t>(value);
  } else {
    // Integers and bool are cast; a negative int64 wraps and the cast back in Unpack restores it.
    return static_cast<std::uint64_t>(value);
  }
}

// The held value of alternative held from its packed number, or from size
// bytes at bits in arena.
template <std::size_t I = 0>
VariableValue Unpack(std::size_t held, std::uint64_t bits, std::uint32_t size,
                     std::string_view arena) {
  if constexpr (I == std::variant_size_v<VariableValue>) {
    return {};
  } else {
    if (held != I) return Unpack<I + 1>(held, bits, size, arena);
    using T = std::variant_alternative_t<I, VariableValue>;
    if constexpr (std::is_same_v<T, std::monostate>) {
      return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
      // For a string, bits is its offset in arena and size its length.
      return VariableValue(std::in_place_index<I>, arena.substr(bits, size));
    } else if constexpr (std::is_same_v<T, float>) {
      return VariableValue(std::in_place_index<I>,
                           std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    } else if constexpr (std::is_same_v<T, double>) {
      return VariableValue(std::in_place_index<I>, std::bit_cast<double>(bits));
    } else {
      return VariableValue(std::in_place_index<I>, static_cast<T>(bits));
    }
  }
}

}  // namespace

TableCells::Span TableCells::Append(std::string& arena, std::string_view text) {
  // Offsets and sizes are stored as 32 bits.
  Span span{static_cast<std::uint32_t>(arena.size()), static_cast<std::uint32_t>(text.size())};
  arena.append(text);
  return span;
}

void TableCells::Clear() {
  cells_.clear();
  bytes_.clear();
  names_.clear();
  rows_.clear();
  indexes_.clear();
  order_.clear();
  order_columns_.clear();
  dropped_ = 0;
  // Empty slot tables send RowOf and ColumnOf back to their no-hash starts.
  slots_.clear();
  columns_.clear();
  column_texts_.clear();
  column_slots_.clear();
  last_column_ = 0;
}

void TableCells::Reserve(std::size_t cells, std::size_t rows) {
  cells_.reserve(cells);
  order_.reserve(cells);
  order_columns_.reserve(cells);
  rows_.reserve(rows);
}

void TableCells::Add(std::string_view column, std::string_view index,
                     const snmplib::Variable& pdu, snmp::Value::Clock::time_point time) {
  // The cell's number is its position before the push; names_ is keyed by it.
  const auto number = static_cast<std::uint32_t>(cells_.size());
  const std::uint32_t columnNumber = ColumnOf(column);
  const std::uint32_t row = RowOf(index);
  Cell& cell = cells_.emplace_back();
  cell.Time = time;
  cell.Column = columnNumber;
  cell.Row = row;
  cell.Type = pdu.Type;
  Hold(cell, pdu.Value);
  // Count is a provisional tally that Finish uses to lay out order_.
  ++rows_[row].Count;
  // Agents send names with a leading dot, recordings without.
  std::string_view name = pdu.Name;
  cell.Dotted = name.starts_with('.');
  if (cell.Dotted) name.remove_prefix(1);
  // Only names that cannot be rebuilt from column and index are stored. Cells are numbered in
  // arrival order, so names_ stays sorted, and ToValue's binary search relies on that.
  if (!NamedAs(name, column, index)) names_.emplace_back(number, pdu.Name);
}

void TableCells::Hold(Cell& cell, const VariableValue& held) {
  cell.Held = static_cast<std::uint8_t>(held.index());
  cell.Size = 0;
  cell.Bits = 0;
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          cell.Bits = bytes_.size();
          cell.Size = static_cast<std::uint32_t>(value.size());
          bytes_.append(value);
        } else if constexpr (!std::is_same_v<T, std::monostate>) {
          cell.Bits = Pack(value);
        }
      },
      held);
}

VariableValue TableCells::HeldValue(const Cell& cell) const {
  return Unpack(cell.Held, cell.Bits, cell.Size, bytes_);
}

std::pair<TypedValue, bool> TableCells::Typed(const Cell& cell) const {
  return TypedRead(ColumnOID(cell.Column), cell.Type, HeldValue(cell));
}

snmp::Value TableCells::ToValue(const Cell& cell) const {
  // The pointer difference is the cell's number, so cell must be an element of cells_.
  const auto number = static_cast<std::uint32_t>(&cell - cells_.data());
  const std::string_view column = ColumnOID(cell.Column);
  snmplib::Variable pdu{.Name = {}, .Type = cell.Type, .Value = HeldValue(cell)};
  auto named = std::lower_bound(names_.begin(), names_.end(), number,
                                [](const std::pair<std::uint32_t, std::string>& name,
                                   std::uint32_t n) { return name.first < n; });
  if (named != names_.end() && named->first == number) {
    pdu.Name = named->second;
  } else {
    const std::string_view index = RowIndex(cell.Row);
    // The 2 makes room for an optional leading dot and the separator.
    pdu.Name.reserve(column.size() + index.size() + 2);
    if (cell.Dotted) pdu.Name.push_back('.');
    pdu.Name.append(column).append(".").append(index);
  }
  return snmp::Value(snmp::OID(std::string(column)), std::move(pdu), cell.Time);
}

std::size_t TableCells::Slot(std::string_view index) const {
  const std::size_t mask = slots_.size() - 1;
  // Linear probing over row + 1 values, with 0 for free. Slots are at most half full, so an empty
  // slot always ends the loop.
  for (std::size_t slot = std::hash<std::string_view>{}(index) & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == 0 || RowIndex(slots_[slot] - 1) == index) return slot;
  }
}

std::size_t TableCells::ColumnSlot(std::string_view text) const {
  const std::size_t mask = column_slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(text) & mask;; slot = (slot + 1) & mask) {
    if (column_slots_[slot] == 0 || ColumnOID(column_slots_[slot] - 1) == text) return slot;
  }
}

void TableCells::IndexRows() {
  // Rebuilt from scratch, inserting rows in number order.
  slots_.assign(SlotCount(rows_.size()), 0);
  for (std::uint32_t row = 0; row < rows_.size(); ++row) slots_[Slot(RowIndex(row))] = row + 1;
}

void TableCells::IndexColumns() {
  column_slots_.assign(SlotCount(columns_.size()), 0);
  for (std::uint32_t column = 0; column < columns_.size(); ++column) {
    column_slots_[ColumnSlot(ColumnOID(column))] = column + 1;
  }
}

std::uint32_t TableCells::RowOf(std::string_view index) {
  // A join brings a row's cells together, a walk each column's rows in the
  // order of the first column: most cells find their row without hashing.
  if (!cells_.empty()) {
    const std::uint32_t last = cells_.back().Row;
    // Tries the previous cell's row, the row after it, and row 0, where a walk of the next column
    // starts again.
    for (std::uint32_t row : {last, last + 1, 0u}) {
      if (row < rows_.size() && RowIndex(row) == index) return row;
    }
  }
  // Rows that arrive in order, as the first column of a walk brings them, are
  // new without a look-up: the slots are filled once the set is finished, or
  // at the first row out of order.
  if (slots_.empty()) {
    // While every row so far arrived ascending, a larger index cannot be a duplicate. An equal or
    // smaller index switches the set to hashing.
    if (rows_.empty() || CompareOIDs(index, RowIndex(rows_.size() - 1)) > 0) return NewRow(index);
    IndexRows();
  }
  const std::size_t slot = Slot(index);
  if (slots_[slot] != 0) return slots_[slot] - 1;
  const std::uint32_t row = NewRow(index);
  slots_[slot] = row + 1;
  // The 9th row of 16 slots needs SlotCount 32, so every row is rehashed.
  if (SlotCount(rows_.size()) > slots_.size()) IndexRows();
  return row;
}

std::uint32_t TableCells::NewRow(std::string_view index) {
  rows_.push_back({.Index = Append(indexes_, index)});
  return static_cast<std::uint32_t>(rows_.size() - 1);
}

std::uint32_t TableCells::ColumnOf(std::string_view column) {
  // Walks bring a column's cells together: most cells take their
  // predecessor's column after one compare.
  if (last_column_ < columns_.size() && ColumnOID(last_column_) == column) return last_column_;
  // Sized from the capacity Clear keeps, so a refill of the same shape starts big enough; the
  // first use gets 16.
  if (column_slots_.empty()) column_slots_.assign(SlotCount(columns_.capacity()), 0);
  const std::size_t slot = ColumnSlot(column);
  if (column_slots_[slot] != 0) {
    last_column_ = column_slots_[slot] - 1;
    return last_column_;
  }
  last_column_ = static_cast<std::uint32_t>(columns_.size());
  columns_.push_back(Append(column_texts_, column));
  column_slots_[slot] = last_column_ + 1;
  // The same half-full growth rule as for rows.
  if (SlotCount(columns_.size()) > column_slots_.size()) IndexColumns();
  return last_column_;
}

void TableCells::SortColumns() {
  // Renumbered in byte order, so that ordering cells by number orders them by text.
  std::vector<std::uint32_t> ranked(columns_.size());
  for (std::uint32_t column = 0; column < ranked.size(); ++column) ranked[column] = column;
  std::sort(ranked.begin(), ranked.end(),
            [this](std::uint32_t a, std::uint32_t b) { return ColumnOID(a) < ColumnOID(b); });
  std::vector<std::uint32_t> rank(ranked.size());
  std::vector<Span> sorted(ranked.size());
  for (std::uint32_t position = 0; position < ranked.size(); ++position) {
    // rank maps arrival number to sorted position. Columns arriving as "1.3.2", "1.3.10", "1.3.1"
    // sort as "1.3.1", "1.3.10", "1.3.2", giving rank 2, 1, 0.
    rank[ranked[position]] = position;
    sorted[position] = columns_[ranked[position]];
  }
  columns_ = std::move(sorted);
  for (Cell& cell : cells_) cell.Column = rank[cell.Column];
  // The slots hold the numbers of arrival: no more adding to this set.
  column_slots_.clear();
}

void TableCells::Finish() {
  dropped_ = 0;
  // A set whose rows all arrived in order never built slots, and lookups after Finish need them.
  if (slots_.empty()) IndexRows();
  SortColumns();
  std::uint32_t first = 0;
  // Counting sort: First becomes the running sum of counts (counts 3 and 2 give First 0 and 3),
  // and Count is reset to serve as the fill position.
  for (Row& row : rows_) {
    row.First = first;
    first += row.Count;
    row.Count = 0;
  }
  order_.resize(cells_.size());
  // Cells go in arrival order within each row, so later additions land later.
  for (std::uint32_t cell = 0; cell < cells_.size(); ++cell) {
    Row& row = rows_[cells_[cell].Row];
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
      // Strict > keeps equal columns in arrival order, so the latest added ends a run.
      for (; hole > begin && column(*(hole - 1)) > column(cell); --hole) *hole = *(hole - 1);
      *hole = cell;
    }
    auto kept = begin;
    for (auto it = begin; it < end; ++it) {
      // Only the last of a run of equal columns is kept. Columns 1, 2, 2, 3 become 1, 2, 3 with
      // the later 2, and one cell is dropped; stale entries stay past Count.
      if (it + 1 < end && column(*it) == column(*(it + 1))) continue;
      *kept++ = *it;
    }
    dropped_ += static_cast<std::size_t>(end - kept);
    row.Count = static_cast<std::uint32_t>(kept - begin);
  }
  order_columns_.resize(cells_.size());
  // Mirrors order_ so that FindInRow can search column numbers without touching cells_.
  for (std::size_t position = 0; position < cells_.size(); ++position) {
    order_columns_[position] = column(order_[position]);
  }
}

std::optional<std::uint32_t> TableCells::ColumnNumber(std::string_view column) const {
  // Binary search relies on SortColumns having left columns_ in byte order.
  auto found = std::lower_bound(columns_.begin(), columns_.end(), column,
                                [this](Span text, std::string_view c) {
                                  return Text(column_texts_, text) < c;
                                });
  if (found == columns_.end() || Text(column_texts_, *found) != column) return std::nullopt;
  return static_cast<std::uint32_t>(found - columns_.begin());
}

const TableCells::Cell* TableCells::Find(std::string_view column, std::string_view index) const {
  std::optional<std::uint32_t> number = ColumnNumber(column);
  return number ? Find(*number, index) : nullptr;
}

const TableCells::Cell* TableCells::Find(std::uint32_t column, std::string_view index) const {
  std::optional<std::uint32_t> row = RowNumber(index);
  return row ? FindInRow(column, *row) : nullptr;
}

std::optional<std::uint32_t> TableCells::RowNumber(std::string_view index) const {
  // Empty only on a set never finished whose rows all arrived in order; nothing is found then.
  if (slots_.empty()) return std::nullopt;
  std::uint32_t row = slots_[Slot(index)];
  if (row == 0) return std::nullopt;
  return row - 1;
}

const TableCells::Cell* TableCells::FindInRow(std::uint32_t column, std::uint32_t row) const {
  const Row& found = rows_[row];
  const auto begin = order_columns_.begin() + found.First;
  const auto end = begin + found.Count;
  // A row's column numbers are sorted and unique after Finish, and the found position maps back
  // through order_ to the cell.
  const auto at = std::lower_bound(begin, end, column);
  if (at == end || *at != column) return nullptr;
  return &cells_[order_[static_cast<std::size_t>(at - order_columns_.begin())]];
}

std::vector<std::size_t> TableCells::RowsByIndex() const {
  std::vector<std::size_t> rows(rows_.size());
  for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = row;
  // Compares index text bytes, not numbers: "10" sorts before "9".
  std::sort(rows.begin(), rows.end(),
            [this](std::size_t a, std::size_t b) { return RowIndex(a) < RowIndex(b); });
  return rows;
}

std::shared_ptr<TableCells> ClearedCells(std::shared_ptr<TableCells> spare) {
  // Another holder, such as a reader of the published set, gets a new set instead, so the one it
  // reads is not changed under it.
  if (spare.use_count() != 1) return std::make_shared<TableCells>();
  // The last reader let go: what it read happens before the refill.
  std::atomic_thread_fence(std::memory_order_acquire);
  spare->Clear();
  return spare;
}

}  // namespace zendor::snmp
