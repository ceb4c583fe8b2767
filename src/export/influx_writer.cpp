/*
 * Turns each record of a batch into one InfluxDB line-protocol line: the measurement, escaped
 * tags, the fields that can be written, and a millisecond timestamp when the record has a time.
 * Lines build up in one string, which goes to detail::WriteOut each time it reaches about 64 KiB
 * and once more at the end, followed by detail::FlushOut. The first write error ends the batch.
 * Non-finite floats are left out, and a record left with no field gives no line.
 */
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "export/writer.h"
#include "influx/line_protocol.h"
#include "influx/record_point.h"

namespace zendor::exporter {

namespace {

// The shortest digits that read back to the value, in exponent form (sign
// and at least two digits) below 1e-4 and from 1e21 on.
void AppendFloat(std::string& out, double value) {
  char buffer[64];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value,
                            std::chars_format::scientific).ptr;
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  int exponent = 0;
  // Scientific output always has an 'e', so e is always found.
  const std::size_t e = scientific.find('e');
  // from_chars takes no plus sign.
  const std::size_t digits = scientific[e + 1] == '+' ? e + 2 : e + 1;
  std::from_chars(scientific.data() + digits, end, exponent);
  // E.g. 1.5e-05 has exponent -5 and stays as it is; 123.25 gives "1.2325e+02", exponent 2, and is
  // rewritten in fixed form as "123.25". Zero has exponent 0 and goes to fixed form too.
  if (value != 0 && (exponent < -4 || exponent >= 21)) {
    out += scientific;
    return;
  }
  end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  out.append(buffer, end);
}

// The decimal digits, then the type suffix, if any.
template <class T>
void AppendInteger(std::string& out, T value, char suffix) {
  // 24 bytes hold the 20 digits of the largest uint64, or a sign and 19 digits of an int64, plus
  // the suffix.
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  // A '\0' suffix means none; the timestamp uses that.
  if (suffix != '\0') *end++ = suffix;
  out.append(digits, end);
}

void AppendInfluxValue(std::string& out, const influx::FieldValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Signed integers get 'i' and unsigned ones 'u'; any alternative not named here goes
        // through AppendQuoted.
        if constexpr (std::is_same_v<T, std::int64_t>) {
          AppendInteger(out, v, 'i');
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          AppendInteger(out, v, 'u');
        } else if constexpr (std::is_same_v<T, double>) {
          AppendFloat(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else {
          influx::AppendQuoted(out, v);
        }
      },
      value);
}

// Only a double can be rejected: NaN and the infinities are. Every other alternative passes.
bool IsWritable(const influx::FieldValue& value) {
  const auto* number = std::get_if<double>(&value);
  return number == nullptr || std::isfinite(*number);
}

}  // namespace

kit::errors::Error InfluxWriter::Write(const std::vector<record::Record>& batch) {
  // Lines go out in blocks of about this size: fewer writes, bounded room.
  constexpr std::size_t kBlock = 64 * 1024;
  std::string lines;
  influx::Point point;
  for (const record::Record& record : batch) {
    influx::ToInflux(record, point);
    // Marks where this record's line begins, so the line can be cut back off.
    const std::size_t start = lines.size();
    influx::AppendEscaped(lines, point.Measurement, false);
    for (const auto& [key, value] : point.Tags) {
      lines += ',';
      influx::AppendEscaped(lines, key, true);
      lines += '=';
      influx::AppendEscaped(lines, value, true);
    }
    // The separator stays ' ' until a field is written, so it also shows whether any field was
    // written.
    char separator = ' ';
    for (const auto& [key, value] : point.Fields) {
      if (!IsWritable(value)) continue;
      lines += separator;
      separator = ',';
      influx::AppendEscaped(lines, key, true);
      lines += '=';
      AppendInfluxValue(lines, value);
    }
    // Line protocol requires at least one field, so the partial line is removed.
    if (separator == ' ') {
      lines.resize(start);
      continue;
    }
    // A default time point means no time, and the line then carries no timestamp.
    if (record.Time != std::chrono::system_clock::time_point()) {
      lines += ' ';
      AppendInteger(lines,
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        record.Time.time_since_epoch())
                        .count(),
                    '\0');
    }
    lines += '\n';
    // E.g. 600-byte lines reach 64 KiB after 110 records; a line is never split across writes.
    if (lines.size() >= kBlock) {
      if (kit::errors::Error err = detail::WriteOut(out_, lines)) return err;
      lines.clear();
    }
  }
  if (kit::errors::Error err = detail::WriteOut(out_, lines)) return err;
  return detail::FlushOut(out_);
}

}  // namespace zendor::exporter
