#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/object.h"
#include "snmp/oid.h"
#include "snmp/value.h"

namespace zendor::snmp {

// Reads shared by the objects that keep rows of cells: Data maps an index
// text to a row, a row maps a column OID text to its value.

template <class Data>
std::size_t CountCells(const Data& data) {
  std::size_t count = 0;
  for (const auto& [index, row] : data) count += row.size();
  return count;
}

template <class Data>
std::shared_ptr<const Value> FindCell(const Data& data, const OID& column, std::string_view index) {
  auto row = data.find(std::string(index));
  if (row == data.end()) return nullptr;
  auto cell = row->second.find(column.String());
  return cell == row->second.end() ? nullptr : cell->second;
}

template <class Data>
std::vector<std::string> RowIndexes(const Data& data) {
  std::vector<std::string> indexes;
  indexes.reserve(data.size());
  for (const auto& [index, row] : data) indexes.push_back(index);
  return indexes;
}

template <class Data>
InspectLines InspectCells(const Data& data) {
  InspectLines lines;
  for (const auto& [index, row] : data) {
    for (const auto& [column, value] : row) AddInspectLine(lines, *value);
  }
  return lines;
}

}  // namespace zendor::snmp
