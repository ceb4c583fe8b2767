#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/snmp/types.h"
#include "snmp/value.h"

namespace zendor::snmp {

// The cells of one table poll, grouped by row index. Storage is flat, kept
// when the cells are cleared and fitted to each finished poll, so that
// refilling a table of the same shape allocates nothing and one that shrank
// holds no more than it needs.
class TableCells {
 public:
  struct Cell {
    std::string Index;
    snmp::Value Value;       // filed under its column OID
    std::uint32_t Column = 0;  // the column's number, set by Finish
  };

  // Forgets every cell, keeping the storage.
  void Clear();
  // Adds pdu as the cell of column in row index.
  void Add(std::string_view column, std::string_view index, const snmplib::Variable& pdu,
           snmp::Value::Clock::time_point time);
  // Groups the cells by row, columns in byte order; of two cells with the
  // same column and row the later added wins. Numbers the columns in byte
  // order. Reads need a finished set.
  void Finish();

  std::size_t Count() const { return order_.size() - dropped_; }
  std::size_t RowCount() const { return rows_.size(); }
  // The row's index text and its cells.
  std::string_view RowIndex(std::size_t row) const { return cells_[rows_[row].Named].Index; }
  std::span<const std::uint32_t> RowCells(std::size_t row) const {
    return {order_.data() + rows_[row].First, rows_[row].Count};
  }
  const Cell& At(std::uint32_t cell) const { return cells_[cell]; }
  // The value of column in row index, or null.
  const snmp::Value* Find(std::string_view column, std::string_view index) const;
  // The number of column in this set, or none when no cell has it. Numbers
  // hold for one finished set only.
  std::optional<std::uint32_t> ColumnNumber(std::string_view column) const;
  // The value of the column numbered column in row index, or null.
  const snmp::Value* Find(std::uint32_t column, std::string_view index) const;
  // Row numbers in byte order of the row indexes.
  std::vector<std::size_t> RowsByIndex() const;

 private:
  struct Row {
    std::uint32_t Named = 0;  // a cell carrying the row's index
    std::uint32_t First = 0;  // into order_
    std::uint32_t Count = 0;
  };
  // The slot holding index, or the empty slot where it belongs.
  std::size_t Slot(std::string_view index) const;
  // As Slot, in columnSlots_ for a column's text.
  std::size_t ColumnSlot(std::string_view text) const;
  const std::string& ColumnText(std::uint32_t cell) const { return cells_[cell].Value.OID.String(); }
  // Refill the hash slots from rows_ or columns_, at most half full.
  void IndexRows();
  void IndexColumns();
  void NumberColumns();

  std::vector<Cell> cells_;  // the first used_ are this poll's
  std::size_t used_ = 0;
  std::vector<Row> rows_;
  std::vector<std::uint32_t> rowOf_;  // by cell
  std::vector<std::uint32_t> order_;  // cells grouped by row
  std::vector<std::uint32_t> orderColumns_;  // the column of each of order_, for compact searches
  std::size_t dropped_ = 0;           // replaced cells, left at the end of their row's range
  std::vector<std::uint32_t> slots_;  // open addressing: row + 1, or 0 when free
  std::vector<std::uint32_t> columns_;  // by number: a cell carrying the column's text
  std::vector<std::uint32_t> columnSlots_;  // as slots_, column + 1; used by Finish only
};

// spare cleared for a new poll when nothing else holds it any more, else new
// cells. Only the poll task may hold spare cells.
std::shared_ptr<TableCells> ClearedCells(std::shared_ptr<TableCells> spare);

}  // namespace zendor::snmp
