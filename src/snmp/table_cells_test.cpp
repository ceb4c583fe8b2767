#include "snmp/table_cells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendor::snmp {
namespace {

using snmplib::Asn1BER;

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

void Fill(TableCells& cells, const std::vector<Added>& added) {
  for (const Added& cell : added) {
    cells.Add(cell.Column, cell.Index, {cell.Column + "." + cell.Index, Asn1BER::Integer, cell.Number},
              {});
  }
  cells.Finish();
}

std::int64_t Number(const snmp::Value* value) {
  if (value == nullptr) return -1;
  return std::get<std::int64_t>(value->Get().first);
}

TEST(TableCellsTest, FindsByColumnTextAndNumberAlike) {
  TableCells cells;
  Fill(cells, kRowByRow);
  struct Case {
    std::string column;
    std::string index;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {"1.3.6.1.2.1.2.2.1.1", "1", 11},   {"1.3.6.1.2.1.2.2.1.2", "1", 12},
      {"1.3.6.1.2.1.2.2.1.10", "1", 110}, {"1.3.6.1.2.1.2.2.1.2", "2", 23},  // later one wins
      {"1.3.6.1.2.1.2.2.1.10", "3", 310}, {"1.3.6.1.2.1.2.2.1.1", "3", -1},  // not in the row
      {"1.3.6.1.2.1.2.2.1.1", "4", -1},   {"1.3.6.1.2.1.2.2.1.3", "1", -1},  // no such row, column
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(cells.Find(c.column, c.index)), c.want) << c.column << " " << c.index;
    std::optional<std::uint32_t> number = cells.ColumnNumber(c.column);
    EXPECT_EQ(number ? Number(cells.Find(*number, c.index)) : -1, c.want) << c.column << " " << c.index;
  }
  EXPECT_EQ(cells.Count(), 7u);
}

TEST(TableCellsTest, NumbersColumnsInByteOrderAndRowsHoldThemInThatOrder) {
  TableCells cells;
  Fill(cells, kRowByRow);
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.1"), 0u);
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.10"), 1u);
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.2"), 2u);
  ASSERT_EQ(cells.RowCount(), 3u);
  std::vector<std::string> first;
  for (std::uint32_t cell : cells.RowCells(0)) first.push_back(cells.At(cell).Value.OID.String());
  EXPECT_EQ(first, (std::vector<std::string>{"1.3.6.1.2.1.2.2.1.1", "1.3.6.1.2.1.2.2.1.10",
                                             "1.3.6.1.2.1.2.2.1.2"}));
}

TEST(TableCellsTest, RefillOfOtherShapeRenumbersColumns) {
  TableCells cells;
  Fill(cells, kRowByRow);
  cells.Clear();
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.1"), std::nullopt);
  Fill(cells, {{"1.3.6.1.2.1.2.2.1.2", "7", 72}});
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.2"), 0u);
  EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.2.2.1.1"), std::nullopt);
  EXPECT_EQ(Number(cells.Find(0u, "7")), 72);
  EXPECT_EQ(Number(cells.Find(0u, "1")), -1);
}

// Storage sized for the last poll must grow and shrink with the table.
TEST(TableCellsTest, RefillsLargerAndSmallerThanTheLastPoll) {
  std::vector<Added> large;
  for (int column = 1; column <= 20; ++column) {
    for (int row = 1; row <= 40; ++row) {
      large.push_back({"1.3.6.1.2.1.31.1.1.1." + std::to_string(column), std::to_string(row),
                       column * 1000 + row});
    }
  }
  TableCells cells;
  Fill(cells, {{"1.3.6.1.2.1.2.2.1.2", "7", 72}});
  for (int round = 0; round < 2; ++round) {
    cells.Clear();
    Fill(cells, large);
    ASSERT_EQ(cells.Count(), large.size());
    ASSERT_EQ(cells.RowCount(), 40u);
    for (const Added& cell : large) {
      EXPECT_EQ(Number(cells.Find(cell.Column, cell.Index)), cell.Number)
          << cell.Column << " " << cell.Index;
    }
    EXPECT_EQ(cells.ColumnNumber("1.3.6.1.2.1.31.1.1.1.10"), 1u);
    EXPECT_EQ(Number(cells.Find("1.3.6.1.2.1.2.2.1.2", "7")), -1);
    cells.Clear();
    Fill(cells, kRowByRow);
    EXPECT_EQ(cells.Count(), 7u);
    EXPECT_EQ(Number(cells.Find("1.3.6.1.2.1.2.2.1.2", "2")), 23);
    EXPECT_EQ(Number(cells.Find("1.3.6.1.2.1.31.1.1.1.1", "1")), -1);
  }
}

}  // namespace
}  // namespace zendor::snmp
