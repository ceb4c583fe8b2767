/*
 * Splits the contents into records, one per call to Next. NextLine hands out physical lines from
 * rest_ and counts them in line_number_. Next skips blank and comment lines, then cuts the line
 * into fields at separator_. A field that opens with a quote is copied into an owned string, which
 * pulls in further lines while the closing quote is missing and turns each doubled quote into one;
 * the copy is kept in unquoted_ so that its view outlives the call. Unquoted fields are views
 * straight into the contents.
 */
#include "snmp/snmprec/delimited_reader.h"

#include <fmt/format.h>

namespace zendor::snmp::snmprec {

namespace errors = kit::errors;

DelimitedReader::DelimitedReader(std::string_view contents, char separator, char comment,
                                 std::size_t fields_per_record)
    : rest_(contents),
      separator_(separator),
      comment_(comment),
      fields_per_record_(fields_per_record) {}

bool DelimitedReader::NextLine(std::string_view& line) {
  if (rest_.empty()) return false;
  std::size_t end = rest_.find('\n');
  if (end == std::string_view::npos) {
    line = rest_;
    rest_ = {};
  } else {
    line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
  }
  // Splitting at the newline leaves the CR of a CRLF line end on the line, so it is dropped here;
  // only a trailing CR is removed.
  if (line.ends_with('\r')) line.remove_suffix(1);
  ++line_number_;
  return true;
}

DelimitedReader::Status DelimitedReader::Next(std::vector<std::string_view>& fields,
                                              errors::Error& field_count_error,
                                              errors::Error& err) {
  fields.clear();
  field_count_error = {};
  std::string_view line;
  do {
    if (!NextLine(line)) return Status::End;
  } while (line.empty() || line[0] == comment_);

  // A quoted field can consume further lines, so the count error and the unclosed-quote error name
  // the line where the record began, while the column errors below use line_number_, the line
  // being read.
  int start_line = line_number_;
  std::size_t pos = 0;
  while (true) {
    if (pos < line.size() && line[pos] == '"') {
      // A quoted field, which may run over several lines.
      std::string field;
      ++pos;
      while (true) {
        std::size_t quote = line.find('"', pos);
        if (quote == std::string_view::npos) {
          field.append(line.substr(pos));
          std::string_view next;
          if (!NextLine(next)) {
            err = errors::Errorf("parse error on line {}: extraneous or missing \" in quoted-field",
                                 start_line);
            return Status::Failed;
          }
          field.push_back('\n');
          line = next;
          pos = 0;
          continue;
        }
        field.append(line.substr(pos, quote - pos));
        pos = quote + 1;
        // A doubled quote is one literal quote that does not close the field: "a""b" reads as a"b.
        if (pos < line.size() && line[pos] == '"') {
          field.push_back('"');
          ++pos;
          continue;
        }
        // Only the line end or a separator may follow a closing quote: for "ab"c the quote is
        // found at 3, pos becomes 4, and the error names column 5, the c.
        if (pos == line.size() || line[pos] == separator_) break;
        err = errors::Errorf(
            "parse error on line {}, column {}: extraneous or missing \" in quoted-field",
            line_number_, pos + 1);
        return Status::Failed;
      }
      // Adding to the back of a deque leaves earlier elements where they are, so views handed out
      // for earlier records stay valid.
      fields.push_back(unquoted_.emplace_back(std::move(field)));
    } else {
      std::size_t end = line.find(separator_, pos);
      std::string_view field = line.substr(pos, end == std::string_view::npos ? end : end - pos);
      if (std::size_t quote = field.find('"'); quote != std::string_view::npos) {
        err = errors::Errorf("parse error on line {}, column {}: bare \" in non-quoted field",
                             line_number_, pos + quote + 1);
        return Status::Failed;
      }
      fields.push_back(field);
      pos = end == std::string_view::npos ? line.size() : end;
    }
    if (pos >= line.size()) break;
    ++pos;  // the separator
    // A separator that ends the line stands for one more empty field: "a|" gives "a" and "".
    if (pos == line.size()) {
      fields.emplace_back();
      break;
    }
  }
  // A wrong field count does not end the read; the record is still returned as Record, and the
  // caller decides what to do from field_count_error.
  if (fields.size() != fields_per_record_) {
    field_count_error = errors::Errorf("record on line {}: wrong number of fields", start_line);
  }
  return Status::Record;
}

}  // namespace zendor::snmp::snmprec
