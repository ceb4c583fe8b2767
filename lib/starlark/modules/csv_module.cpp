// encoding/csv.star: reading and writing comma-separated values (RFC 4180).
#include <fmt/format.h>

#include "lib/starlark/modules/module_list.h"
#include "lib/starlark/modules/support.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/unpack.h"
#include "lib/starlark/utf8.h"

namespace starlark::modules {

namespace {

// Implements csv.read_all and csv.write_all. ReadAll validates its options into a ReadOptions,
// then pulls records from a Reader, a cursor over the source text that skips blank and comment
// lines, splits fields on the comma character and tracks line and column for its errors. Every
// record must match a field count fixed by the option or by the first record, and the first skip
// records are dropped only after that check. WriteAll walks an iterable of lists or tuples and
// quotes only the fields that NeedsQuotes flags, doubling any quote inside them.
struct ReadOptions {
  char comma = ',';
  char comment = '\0';
  bool lazy_quotes = false;
  bool trim_leading_space = false;
};

// An empty string is allowed only for comment, where it means no comment character; a quote or a
// line break cannot serve, since those delimit quoted fields and records.
char CharArg(const Value& v, std::string_view param, char fallback) {
  if (!v.IsBound()) return fallback;
  const std::string& s = RequireString(v, param);
  if (s.empty() && param == "comment") return '\0';
  if (s.size() != 1 || s[0] == '"' || s[0] == '\r' || s[0] == '\n') Failf("invalid {}: {}", param, Repr(v));
  return s[0];
}

class Reader {
 public:
  Reader(std::string_view s, ReadOptions o) : s_(s), o_(o) {}

  // The next record; false at the end of the input.
  bool Next(std::vector<std::string>& record, int& first_line) {
    record.clear();
    for (;;) {
      if (i_ >= s_.size()) return false;
      char c = s_[i_];
      // Blank lines, including a lone "\r", are consumed and never produce an empty record.
      if (c == '\n' || c == '\r') {  // empty line
        SkipNewline();
        continue;
      }
      // A comment must start at the first byte of a line; the line is dropped through its end.
      if (o_.comment != '\0' && c == o_.comment) {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        SkipNewline();
        continue;
      }
      break;
    }
    // The reported line is where the record starts, even when a quoted field runs over several
    // lines.
    first_line = line_;
    for (;;) {
      // A trailing comma yields a final empty field: "a," reads as ["a", ""].
      record.push_back(Field());
      if (i_ >= s_.size()) return true;
      if (s_[i_] == o_.comma) {
        ++i_;
        continue;
      }
      // Field stops only at a comma, a line end or the end of input, so anything here is a line
      // end.
      SkipNewline();
      return true;
    }
  }

 private:
  // Consumes "\r\n", "\n" or a lone "\r" as one line end.
  void SkipNewline() {
    if (i_ < s_.size() && s_[i_] == '\r') ++i_;
    if (i_ < s_.size() && s_[i_] == '\n') ++i_;
    ++line_;
    line_start_ = i_;
  }
  bool AtFieldEnd() const { return i_ >= s_.size() || s_[i_] == o_.comma || s_[i_] == '\n' || s_[i_] == '\r'; }
  [[noreturn]] void ParseError(std::string_view what) {
    // Columns are 1-based byte counts from the start of the current line.
    Failf("parse error on line {}, column {}: {}", line_, i_ - line_start_ + 1, what);
  }

  std::string Field() {
    // Trimming comes before the quote check, so with this option the field ` "a"` still reads as
    // the quoted field a.
    if (o_.trim_leading_space) {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    std::string out;
    if (i_ >= s_.size() || s_[i_] != '"') {
      while (!AtFieldEnd()) {
        // Without lazy_quotes a quote inside an unquoted field is an error; with it, the quote is
        // kept as a literal character.
        if (s_[i_] == '"' && !o_.lazy_quotes) ParseError("bare \" in non-quoted-field");
        out += s_[i_++];
      }
      return out;
    }
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) {
        // With lazy_quotes an unclosed quoted field simply ends at the end of input.
        if (!o_.lazy_quotes) ParseError("extraneous or missing \" in quoted-field");
        return out;
      }
      char c = s_[i_++];
      if (c == '"') {
        // A doubled quote stands for one quote, and a closing quote must be followed by a field
        // end; with lazy_quotes a stray quote is kept and the field goes on.
        if (i_ < s_.size() && s_[i_] == '"') {
          out += '"';
          ++i_;
        } else if (AtFieldEnd()) {
          return out;
        } else if (o_.lazy_quotes) {
          out += '"';
        } else {
          ParseError("extraneous or missing \" in quoted-field");
        }
      } else if (c == '\r' && i_ < s_.size() && s_[i_] == '\n') {
        continue;  // CRLF inside a quoted field reads as LF
      } else {
        // Line breaks inside quotes advance the line count, so later errors name the right line.
        if (c == '\n') {
          ++line_;
          line_start_ = i_;
        }
        out += c;
      }
    }
  }

  std::string_view s_;
  ReadOptions o_;
  size_t i_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;
};

Value ReadAll(Thread&, const Value&, const Args& a) {
  Value source, comma, comment, lazy_quotes, trim, fields_per_record, skip;
  Unpack(a, {{"source", &source}, {"comma?", &comma}, {"comment?", &comment}, {"lazy_quotes?", &lazy_quotes},
             {"trim_leading_space?", &trim}, {"fields_per_record?", &fields_per_record}, {"skip?", &skip}});
  ReadOptions o;
  o.comma = CharArg(comma, "comma", ',');
  o.comment = CharArg(comment, "comment", '\0');
  // With equal characters, a record whose first field is empty could not be told apart from a
  // comment.
  if (o.comment == o.comma) Fail("invalid comment: same as comma");
  o.lazy_quotes = lazy_quotes.IsBound() && Truth(lazy_quotes);
  o.trim_leading_space = trim.IsBound() && Truth(trim);
  // Zero takes its count from the first record and a negative value turns the check off; for
  // example, a 2-field record after a 3-field first record fails.
  int64_t want = fields_per_record.IsBound() ? AsInt(fields_per_record, "fields_per_record") : 0;
  int64_t to_skip = skip.IsBound() ? AsInt(skip, "skip") : 0;
  Reader r(TextArg(source, "source"), o);
  std::vector<Value> rows;
  std::vector<std::string> record;
  int line = 0;
  while (r.Next(record, line)) {
    // The count is fixed by the first record read, even when that record is skipped.
    if (want == 0) want = static_cast<int64_t>(record.size());
    if (want > 0 && static_cast<int64_t>(record.size()) != want) Failf("record on line {}: wrong number of fields", line);
    if (to_skip > 0) {
      --to_skip;
      continue;
    }
    std::vector<Value> fields;
    for (auto& f : record) fields.push_back(MakeString(std::move(f)));
    rows.push_back(MakeList(std::move(fields)));
  }
  return MakeList(std::move(rows));
}

bool NeedsQuotes(std::string_view f, char comma) {
  if (f.empty()) return false;
  // Empty fields are written bare. A field that is exactly \. is quoted, and so is a field with a
  // leading space or tab, so that trim_leading_space on reading keeps that space.
  if (f == "\\." || f[0] == ' ' || f[0] == '\t') return true;
  return f.find_first_of(std::string{comma, '"', '\r', '\n'}) != std::string_view::npos;
}

Value WriteAll(Thread&, const Value&, const Args& a) {
  Value data, comma;
  Unpack(a, {{"data", &data}, {"comma?", &comma}});
  char sep = CharArg(comma, "comma", ',');
  RequireIterable(data, "data");
  std::string out;
  Value row;
  Iter rows(data);
  for (size_t n = 0; rows.Next(row); ++n) {
    // Each row must be a list or a tuple; the row number in the error is 0-based.
    if (!row.Is(Type::kList) && !row.Is(Type::kTuple)) Failf("at row {}: got {}, want list", n, TypeName(row));
    size_t k = 0;
    for (const Value& v : ToVector(row)) {
      if (k++ > 0) out += sep;
      // Strings are written as their content; any other value is written as its str() text.
      std::string f = v.Is(Type::kString) ? StringOf(v) : Str(v);
      if (!NeedsQuotes(f, sep)) {
        out += f;
        continue;
      }
      out += '"';
      for (char c : f) {
        // A quote is doubled, so a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    // Every row, the last included, ends with "\n" and never "\r\n".
    out += '\n';
  }
  return MakeString(std::move(out));
}

}  // namespace

Value CsvModule() {
  StringDict m;
  m.Set("read_all", MakeBuiltin("csv.read_all", ReadAll));
  m.Set("write_all", MakeBuiltin("csv.write_all", WriteAll));
  return NewModule("csv", m);
}

}  // namespace starlark::modules
