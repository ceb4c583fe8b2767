#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/snmp/types.h"
#include "snmp/value.h"

namespace zendor::snmp {

// The cells of one table poll, grouped by row index. A row holds its index
// text once and a column its OID text once; a cell holds only its numbers and
// its held value, so that a poll costs no text per value. Storage is kept
// from poll to poll: refilling a table of the same shape allocates nothing.
class TableCells {
 public:
  // One received binding. Its name is its column's OID, ".", its row's index,
  // after a "." when Dotted.
  struct Cell {
    snmp::Value::Clock::time_point Time;
    std::uint32_t Column = 0;  // numbered in byte order by Finish
    std::uint32_t Row = 0;
    snmplib::Asn1BER Type = snmplib::Asn1BER::Null;
    std::uint8_t Held = 0;   // the alternative of the held value
    bool Dotted = false;
    std::uint32_t Size = 0;  // of held bytes
    std::uint64_t Bits = 0;  // the held number, or where the held bytes start
  };

  // Forgets every cell, keeping the storage.
  void Clear();
  // Makes room for the cells and rows a poll is expected to bring.
  void Reserve(std::size_t cells, std::size_t rows);
  // Adds pdu as the cell of column in row index.
  void Add(std::string_view column, std::string_view index, const snmplib::Variable& pdu,
           snmp::Value::Clock::time_point time);
  // Groups the cells by row, columns in byte order; of two cells with the
  // same column and row the later added wins. Numbers the columns in byte
  // order. Reads need a finished set.
  void Finish();

  std::size_t Count() const { return cells_.size() - dropped_; }
  // Cells added, replaced ones included: what the next poll expects.
  std::size_t Added() const { return cells_.size(); }
  std::size_t RowCount() const { return rows_.size(); }
  std::string_view RowIndex(std::size_t row) const { return Text(indexes_, rows_[row].Index); }
  // The row's cells, in column order.
  std::span<const std::uint32_t> RowCells(std::size_t row) const {
    return {order_.data() + rows_[row].First, rows_[row].Count};
  }
  const Cell& At(std::uint32_t cell) const { return cells_[cell]; }
  std::string_view ColumnOID(std::uint32_t column) const {
    return Text(column_texts_, columns_[column]);
  }

  // The typed read of cell, as Value::Get reads it.
  std::pair<TypedValue, bool> Typed(const Cell& cell) const;
  // cell as a Value filed under its column, with its received name: for
  // readers that print it.
  snmp::Value ToValue(const Cell& cell) const;

  // The cell of column in row index, or null.
  const Cell* Find(std::string_view column, std::string_view index) const;
  // The number of column in this set, or none when no cell has it. Numbers
  // hold for one finished set only.
  std::optional<std::uint32_t> ColumnNumber(std::string_view column) const;
  // The cell of the column numbered column in row index, or null.
  const Cell* Find(std::uint32_t column, std::string_view index) const;
  // The number of the row with index, or none.
  std::optional<std::uint32_t> RowNumber(std::string_view index) const;
  // The cell of the column numbered column in row, or null.
  const Cell* FindInRow(std::uint32_t column, std::uint32_t row) const;
  // Row numbers in byte order of the row indexes.
  std::vector<std::size_t> RowsByIndex() const;

 private:
  // A text in one of the arenas.
  struct Span {
    std::uint32_t At = 0;
    std::uint32_t Size = 0;
  };
  struct Row {
    Span Index;
    std::uint32_t First = 0;  // into order_
    std::uint32_t Count = 0;
  };
  static std::string_view Text(const std::string& arena, Span span) {
    return std::string_view(arena).substr(span.At, span.Size);
  }
  static Span Append(std::string& arena, std::string_view text);

  // The slot holding index, or the empty slot where it belongs.
  std::size_t Slot(std::string_view index) const;
  // As Slot, in column_slots_ for a column's text.
  std::size_t ColumnSlot(std::string_view text) const;
  std::uint32_t RowOf(std::string_view index);
  std::uint32_t NewRow(std::string_view index);
  std::uint32_t ColumnOf(std::string_view column);
  // Refill the hash slots from rows_ or columns_, at most half full.
  void IndexRows();
  void IndexColumns();
  void SortColumns();
  void Hold(Cell& cell, const snmplib::VariableValue& held);
  snmplib::VariableValue HeldValue(const Cell& cell) const;

  std::vector<Cell> cells_;
  std::string bytes_;  // held byte strings, back to back
  // Received names that differ from the one a cell would be given, by cell.
  std::vector<std::pair<std::uint32_t, std::string>> names_;
  std::vector<Row> rows_;
  std::string indexes_;  // row index texts
  std::vector<std::uint32_t> order_;  // cells grouped by row
  std::vector<std::uint32_t> order_columns_;  // the column of each of order_, for compact searches
  std::size_t dropped_ = 0;           // replaced cells, left at the end of their row's range
  // Open addressing: row + 1, or 0 when free. Empty while rows arrive in order.
  std::vector<std::uint32_t> slots_;
  std::vector<Span> columns_;         // by number
  std::string column_texts_;
  std::vector<std::uint32_t> column_slots_;  // as slots_, column + 1; used while adding only
  std::uint32_t last_column_ = 0;
};

// spare cleared for a new poll when nothing else holds it any more, else new
// cells. Only the poll task may hold spare cells.
std::shared_ptr<TableCells> ClearedCells(std::shared_ptr<TableCells> spare);

}  // namespace zendor::snmp
