#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"

namespace zendor::snmp::snmprec {

// Reads delimited text records in the RFC 4180 style: a field that begins
// with a double quote may hold separators and line ends, and a doubled quote
// stands for one. Empty lines and lines starting with the comment character
// are skipped; a carriage return before a line end is dropped.
class DelimitedReader {
 public:
  DelimitedReader(std::string_view contents, char separator, char comment,
                  std::size_t fields_per_record);

  enum class Status { Record, End, Failed };

  // The next record into fields, which stay valid as long as the reader and
  // the contents. A record with another number of fields is still returned,
  // with field_count_error set ("record on line N: wrong number of fields");
  // a malformed quote fails the read with err.
  Status Next(std::vector<std::string_view>& fields, kit::errors::Error& field_count_error,
              kit::errors::Error& err);

 private:
  // The next physical line without its line end; false at the end.
  bool NextLine(std::string_view& line);

  std::string_view rest_;
  // Quoted fields that differ from their text in the contents.
  std::deque<std::string> unquoted_;
  char separator_;
  char comment_;
  std::size_t fields_per_record_;
  int line_number_ = 0;
};

}  // namespace zendor::snmp::snmprec
