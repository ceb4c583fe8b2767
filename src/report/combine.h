#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "report/snmp_sources.h"
#include "report/source.h"

namespace zendor::report {

// The rows of one run, read once from the tables when the iterator is made.
class Iterator {
 public:
  // Makes row the next row, reusing its room; false after the last.
  bool Next(Row& row);
  // How many rows Next gives in all.
  std::size_t Count() const { return limit_; }

 private:
  friend class Combine;
  std::size_t current_ = 0;
  std::size_t limit_ = 0;
  std::map<std::string, std::vector<std::string>, std::less<>> indexes_;
};

// Joins the rows of a report's tables by index name. Each index name takes
// the rows of the first table that names it; the row count is that of the
// index name met last, so shorter lists leave their name out of later rows.
class Combine {
 public:
  explicit Combine(std::vector<const TableSource*> tables) : tables_(std::move(tables)) {}

  // Without tables, a single empty row.
  Iterator NewIterator() const;

 private:
  std::vector<const TableSource*> tables_;
};

}  // namespace zendor::report
