/*
 * Tests TableCells, which gathers polled cells by column OID text and row index, is sealed by
 * Finish, and is then read with Find by column text or by column number. The cases fix that
 * columns are numbered in byte order of their OID text and that each row keeps its cells in that
 * order. They also fix that a repeated cell keeps the later value, and that Clear followed by a
 * refill of another size or shape drops every old column and row. The last case checks that a
 * stored cell reads exactly like a Value built from its binding.
 */
#include "snmp/table_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace zendor::snmp {
namespace {

using snmplib::Asn1BER;

// One cell to add: its column OID text, its row index text and the integer it holds.
struct Added {
  std::string Column;
  std::string Index;
  std::int64_t Number;
};

// Cells in the order given, as a join table fetches them: row by row, one
// column out of order, a repeated cell and a row without every column.
const std::vector<Added> kRowByRow = {
    {"1.3.6.1.2.1.2.2.1.2", "1", 12}, {"1.3.6.1.2.1.2.2.1.10", "1", 110},
    {"1.3.6.1.2.1.2.2.1.2", "2", 22}, {"1.3.6.1.2.1.2.2.1.10", "2", 210},
    {"1.3.6.1.2.1.2.2.1.1", "2", 21}, {"1.3.6.1.2.1.2.2.1.2", "2", 23},
    {"1.3.6.1.2.1.2.2.1.1", "1", 11}, {"1.3.6.1.2.1.2.2.1.10", "3", 310},
};

// Each cell is added as an Integer binding named column "." index, without a leading dot and with
// a default time; Finish runs once, after all adds and before any read.
void Fill(TableCells& cells, const std::vector<Added>& added) {
  for (const Added& cell : added) {
    cells.Add(cell.Column, cell.Index, {cell.Column + "." + cell.Index, Asn1BER::Integer, cell.Number},
              {});
  }
  cells.Finish();
}

// The integer of cell, or -1 for none.
std::int64_t Number(const TableCells& cells, const TableCells::Cell* cell) {
  // Every cell read this way was added as an Integer, so the int64 alternative is held; none of
  // those numbers is negative, so -1 cannot be mistaken for a real cell.
  if (cell == nullptr) return -1;
  return std::get<std::int64_t>(cells.Typed(*cell).first);
}

TEST(TableCellsTest, FindsByColumnTextAndNumberAlike) {
  TableCells cells;
  Fill(cells, kRowByRow);
  struct Case {
    std::string column;
    std::string index;
    std::int64_t want;
  };
  // The eight adds leave 7 cells because row 2 of column "...1.2" was added twice, first with 22
  // and then with 23.
  const std::vector<Case> cases = {
      {"1.3.6.1.2.1.2.2.1.1", "1", 11},   {"1.3.6.1.2.1.2.2.1.2", "1", 12},
      {"1.3.6.1.2.1.2.2.1.10", "1", 110}, {"1.3.6.1.2.1.2.2.1.2", "2", 23},  // later one wins
      {"1.3.6.1.2.1.2.2.1.10", "3", 310}, {"1.3.6.1.2.1.2.2.1.1", "3", -1},  // not in the row
      {"1.3.6.1.2.1.2.2.1.1", "4", -1},   {"1.3.6.1.2.1.2.2.1.3", "1", -1},  // no such row, column
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(cells, cells.Find(c.column, c.index)), c.want) << c.column << " " << c.index;
    // A column that was never added has no number, so the number path also expects -1, as the text
    // path does.
    std::optional<std::uint32_t> number = cells.ColumnNumber(c.column);
    EXPECT_EQ(number ? Number(cells, cells.Find(*number, c.index)) : -1, c.want)
        << c.column << " " << c.index;
  }
  EXPECT_EQ(cells.Count(), 7u);
}

TEST(TableCellsTest, NumbersColumnsInByteOrderAndRowsHoldThemInThatOrder) {
  TableCells cells;
  Fill(cells, kRowByRow);
  // Byte order puts "...1.1" first because it is a prefix of "...1.10", and puts "...1.10" before
  // "...1.2" because '1' sorts below '2', giving 0, 1 and 2.
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.1"), 0u);
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.10"), 1u);
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.2"), 2u);
  // Indexes 1, 2 and 3 make three rows; row 0 holds all three columns, listed by column number
  // rather than in the order they arrived.
  ASSERT_EQ(cells.RowCount(), 3u);
  std::vector<std::string> first;
  for (std::uint32_t cell : cells.RowCells(0)) {
    first.push_back(std::string(cells.ColumnOID(cells.At(cell).Column)));
  }
  EXPECT_EQ(first, (std::vector<std::string>{"1.3.6.1.2.1.2.2.1.1", "1.3.6.1.2.1.2.2.1.10",
                                             "1.3.6.1.2.1.2.2.1.2"}));
}

TEST(TableCellsTest, RefillOfOtherShapeRenumbersColumns) {
  TableCells cells;
  Fill(cells, kRowByRow);
  // After Clear the old numbers are gone, so the refill's only column becomes number 0 and index
  // "1" from the earlier fill has no row.
  cells.Clear();
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.1"), std::nullopt);
  Fill(cells, {{"1.3.6.1.2.1.2.2.1.2", "7", 72}});
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.2"), 0u);
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.1"), std::nullopt);
  EXPECT_EQ(Number(cells, cells.Find(0u, "7")), 72);
  EXPECT_EQ(Number(cells, cells.Find(0u, "1")), -1);
}

// Rows that come in index order are added without a look-up; one out of
// order must still find its row, whichever arrived before it.
TEST(TableCellsTest, KeepsOneRowPerIndexInAnyArrivalOrder) {
  const std::string column = "1.3.6.1.2.1.2.2.1.2";
  const std::string other = "1.3.6.1.2.1.2.2.1.3";
  struct Case {
    std::string name;
    std::vector<std::string> indexes;  // of column, then again of other
    std::size_t rows;
  };
  // For example, 1, 2, 1, 3 make three rows, and index "1" holds 2, the position of its later add;
  // index text is compared as given, so 1, 01 and 001 are three rows.
  const std::vector<Case> cases = {
      {"in order", {"1", "2", "9", "10", "11.1", "11.2", "12"}, 7},
      {"a repeat after the next", {"1", "2", "1", "3"}, 3},
      {"an older row late", {"3", "4", "10", "2", "4"}, 4},
      {"arcs that text order sorts the other way", {"9.99", "10.1", "9.99", "10.1.1"}, 3},
      {"leading zeros are other rows", {"1", "01", "001", "1"}, 3},
      {"names without an index", {"", "1", ""}, 2},
  };
  for (const Case& c : cases) {
    std::vector<Added> added;
    for (const std::string& oid : {column, other}) {
      for (std::size_t at = 0; at < c.indexes.size(); ++at) {
        // Each cell holds its position in the list, the same in both columns, so an index should
        // read as the last position where it appears.
        added.push_back({oid, c.indexes[at], static_cast<std::int64_t>(at)});
      }
    }
    TableCells cells;
    Fill(cells, added);
    EXPECT_EQ(cells.RowCount(), c.rows) << c.name;
    for (const std::string& index : c.indexes) {
      // The later of repeated cells wins, in each column.
      std::size_t last = c.indexes.size();
      // Scans back from the end to the last position of index; the loop stops because index comes
      // from the list itself.
      while (c.indexes[--last] != index) {}
      EXPECT_EQ(Number(cells, cells.Find(column, index)), static_cast<std::int64_t>(last))
          << c.name << " " << index;
      EXPECT_EQ(Number(cells, cells.Find(other, index)), static_cast<std::int64_t>(last))
          << c.name << " " << index;
    }
    // No case uses index "5", so every refill must answer it with none.
    EXPECT_EQ(Number(cells, cells.Find(column, "5")), -1) << c.name;
  }
}

// Storage sized for the last poll must grow and shrink with the table.
TEST(TableCellsTest, RefillsLargerAndSmallerThanTheLastPoll) {
  // 20 columns by 40 rows make 800 cells, each holding column * 1000 + row, e.g. 3017 for column
  // 3, row 17.
  std::vector<Added> large;
  for (int column = 1; column <= 20; ++column) {
    for (int row = 1; row <= 40; ++row) {
      large.push_back({"1.3.6.1.2.1.31.1.1.1." + std::to_string(column), std::to_string(row),
                       column * 1000 + row});
    }
  }
  TableCells cells;
  Fill(cells, {{"1.3.6.1.2.1.2.2.1.2", "7", 72}});
  // The fill before the loop holds one cell, so round one grows the storage; round two grows it
  // again after the smaller kRowByRow fill.
  for (int round = 0; round < 2; ++round) {
    cells.Clear();
    Fill(cells, large);
    ASSERT_EQ(cells.Count(), large.size());
    ASSERT_EQ(cells.RowCount(), 40u);
    for (const Added& cell : large) {
      EXPECT_EQ(Number(cells, cells.Find(cell.Column, cell.Index)), cell.Number)
          << cell.Column << " " << cell.Index;
    }
    // The columns end in 1 to 20 and sort as text, "...1.1" then "...1.10", so column 10 gets
    // number 1.
    EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.31.1.1.1.10"), 1u);
    EXPECT_EQ(Number(cells, cells.Find("1.3.6.1.2.1.2.2.1.2", "7")), -1);
    cells.Clear();
    Fill(cells, kRowByRow);
    EXPECT_EQ(cells.Count(), 7u);
    EXPECT_EQ(Number(cells, cells.Find("1.3.6.1.2.1.2.2.1.2", "2")), 23);
    EXPECT_EQ(Number(cells, cells.Find("1.3.6.1.2.1.31.1.1.1.1", "1")), -1);
  }
}

// A cell holds no name or column text of its own: every read must give what
// a value made from the binding as received gives, for every held type.
TEST(TableCellsTest, ReadsAsTheReceivedBinding) {
  using snmplib::Variable;
  struct Case {
    std::string column;
    std::string index;
    Variable pdu;
  };
  const std::string ifDescr = "1.3.6.1.2.1.2.2.1.2";
  const std::string ifPhys = "1.3.6.1.2.1.2.2.1.6";
  // Covers each held kind that TypedRead tells apart, including the largest Counter64 and
  // Counter32 values, empty text and an exception tag that holds nothing.
  const std::vector<Case> cases = {
      {"1.3.6.1.2.1.2.2.1.1", "1", {".1.3.6.1.2.1.2.2.1.1.1", Asn1BER::Integer, std::int64_t{-7}}},
      {ifDescr, "1",
       {".1.3.6.1.2.1.2.2.1.2.1", Asn1BER::OctetString, std::string("GigabitEthernet0/0/1")}},
      {ifPhys, "1",
       {".1.3.6.1.2.1.2.2.1.6.1", Asn1BER::OctetString,
        std::string("\x00\x1b\x21\x3a\x4f\x50", 6)}},
      {"1.3.6.1.2.1.31.1.1.1.6", "1",
       {".1.3.6.1.2.1.31.1.1.1.6.1", Asn1BER::Counter64, std::uint64_t{18446744073709551615u}}},
      {"1.3.6.1.2.1.2.2.1.10", "1",
       {".1.3.6.1.2.1.2.2.1.10.1", Asn1BER::Counter32, std::uint32_t{4294967295u}}},
      {"1.3.6.1.4.1.9.1", "10.0.0.1",
       {".1.3.6.1.4.1.9.1.10.0.0.1", Asn1BER::IPAddress, std::string("10.0.0.1")}},
      {"1.3.6.1.4.1.9.2", "1",
       {".1.3.6.1.4.1.9.2.1", Asn1BER::ObjectIdentifier, std::string(".1.3.6.1.4.1.9")}},
      {"1.3.6.1.4.1.9.3", "1", {".1.3.6.1.4.1.9.3.1", Asn1BER::OpaqueFloat, 1.5f}},
      {"1.3.6.1.4.1.9.4", "1", {".1.3.6.1.4.1.9.4.1", Asn1BER::OpaqueDouble, -2.25}},
      {"1.3.6.1.4.1.9.5", "1", {".1.3.6.1.4.1.9.5.1", Asn1BER::Boolean, true}},
      {"1.3.6.1.4.1.9.6", "1", {".1.3.6.1.4.1.9.6.1", Asn1BER::NoSuchInstance, std::monostate()}},
      {"1.3.6.1.4.1.9.7", "1", {".1.3.6.1.4.1.9.7.1", Asn1BER::OctetString, std::string()}},
      // Names as recordings give them, without the leading dot.
      {ifDescr, "2", {"1.3.6.1.2.1.2.2.1.2.2", Asn1BER::OctetString, std::string("eth1")}},
      // Names other than the column's, ".", the index: kept as received.
      {"", "", {".1.3.6.1.2.1.2.2.1", Asn1BER::Integer, std::int64_t{3}}},
      {ifDescr, "3", {".1.3.6.1.2.1.2.2.1.2.9", Asn1BER::Integer, std::int64_t{9}}},
  };
  // Each cell gets its own time, at seconds counted from one fixed point, so any mix-up of stored
  // times shows.
  const auto time = snmp::Value::Clock::time_point(std::chrono::seconds(1700000000));
  TableCells cells;
  // The second round refills the storage of the first in the other order.
  for (bool reversed : {false, true}) {
    cells.Clear();
    std::vector<Case> added = cases;
    if (reversed) std::reverse(added.begin(), added.end());
    for (std::size_t at = 0; at < added.size(); ++at) {
      cells.Add(added[at].column, added[at].index, added[at].pdu, time + std::chrono::seconds(at));
    }
    cells.Finish();
    ASSERT_EQ(cells.Count(), cases.size());
    for (std::size_t at = 0; at < added.size(); ++at) {
      const Case& c = added[at];
      SCOPED_TRACE(c.pdu.Name);
      // The expected Value is filed under the column text alone, so TypedRead's column check
      // applies: the OctetString under ifPhys must read as a hardware address from the cell too.
      const snmp::Value want(snmp::OID(c.column), c.pdu, time + std::chrono::seconds(at));
      const TableCells::Cell* cell = cells.Find(c.column, c.index);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cells.Typed(*cell), want.Get());
      EXPECT_EQ(cell->Time, want.Time);
      const snmp::Value got = cells.ToValue(*cell);
      EXPECT_EQ(got.OID, want.OID);
      EXPECT_EQ(got.Get(), want.Get());
      // SnmpSimRecord is built from the raw binding, so this checks that the name and the value
      // are kept exactly as received.
      EXPECT_EQ(got.SnmpSimRecord(), want.SnmpSimRecord());
      EXPECT_EQ(got.String(), want.String());
    }
  }
}

}  // namespace
}  // namespace zendor::snmp
