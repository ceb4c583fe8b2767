/*
 * Writes each record of a batch as one JSON object per line: its hash, name, fields, drop flag and
 * time. Strings are escaped so that they can be embedded in HTML. Bytes and hardware addresses
 * become base64 strings, and times become quoted RFC 3339 text with nanoseconds. A record holding
 * a non-finite float is skipped with a warning, the rest are written one line at a time, and the
 * output is then flushed.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "export/writer.h"
#include "lib/kit/base64/base64.h"
#include "lib/kit/gotext/float.h"
#include "lib/kit/gotext/time.h"
#include "lib/kit/utf8/utf8.h"

namespace zendor::exporter {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// A JSON string safe to embed in HTML: <, > and & escaped, and so are the
// line and paragraph separators; invalid UTF-8 becomes U+FFFD.
void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // ASCII is handled byte by byte; anything else is read as a UTF-8 sequence.
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': AppendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = kit::utf8::SequenceAt(text, i, &cp);
    // A length of 0 means no valid sequence starts here: each bad byte gives one U+FFFD and the
    // scan moves on by a single byte.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      AppendUnicodeEscape(out, cp);
      i += length;
    } else {
      // Any other valid sequence is copied byte for byte.
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

void AppendTime(std::string& out, const kit::gotext::Time& time) {
  out += '"';
  out += kit::gotext::FormatRFC3339Nano(time);
  out += '"';
}

void AppendTime(std::string& out, std::chrono::system_clock::time_point time) {
  // A default time point is written as ZeroTime(). Any other is converted to nanoseconds and given
  // in UTC.
  AppendTime(out, time == std::chrono::system_clock::time_point()
                      ? kit::gotext::ZeroTime()
                      : kit::gotext::InUTC(std::chrono::time_point_cast<std::chrono::nanoseconds>(time)));
}

// False for a value JSON cannot carry.
bool AppendJsonValue(std::string& out, const record::Value& value) {
  return std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          // Returning false here makes AppendRecord stop.
          if (!std::isfinite(v)) return false;
          out += kit::gotext::FormatJSONFloat(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendString(out, v);
        } else if constexpr (std::is_same_v<T, record::Bytes>) {
          out += '"' + kit::base64::Encode(v.Data) + '"';
        } else if constexpr (std::is_same_v<T, kit::netaddr::HardwareAddr>) {
          out += '"' + kit::base64::Encode(v.Bytes) + '"';
        } else if constexpr (std::is_same_v<T, record::Boxed<kit::netaddr::IpAddr>>) {
          AppendString(out, v->String());
        } else if constexpr (std::is_same_v<T, record::Boxed<kit::gotext::Time>>) {
          AppendTime(out, *v);
        } else {
          // Any alternative not named above is written with std::to_string.
          out += std::to_string(v);
        }
        return true;
      },
      value);
}

// The record's object, or false when a value cannot be written.
bool AppendRecord(std::string& out, const record::Record& record) {
  out += "{\"DeviceIdHash\":" + std::to_string(record.DeviceIdHash) + ",\"Name\":";
  AppendString(out, record.Name);
  out += ",\"Fields\":[";
  for (std::size_t i = 0; i < record.Fields.size(); ++i) {
    const record::Field& field = record.Fields[i];
    if (i > 0) out += ',';
    out += "{\"Label\":";
    AppendString(out, field.Label);
    out += ",\"Value\":";
    // A failure leaves out holding half an object. Write clears the line before each record, so
    // that part is never written.
    if (!AppendJsonValue(out, field.Value)) return false;
    out += ",\"Metric\":";
    out += field.Metric ? "true" : "false";
    out += ",\"Output\":" + std::to_string(field.Output.Value) + ",\"Time\":";
    AppendTime(out, field.Time);
    out += '}';
  }
  out += "],\"ShouldDrop\":";
  out += record.ShouldDrop ? "true" : "false";
  out += ",\"Time\":";
  AppendTime(out, record.Time);
  // The newline ends each object, which gives one JSON document per line.
  out += "}\n";
  return true;
}

}  // namespace

kit::errors::Error JsonWriter::Write(const std::vector<record::Record>& batch) {
  std::string line;
  for (const record::Record& record : batch) {
    line.clear();
    if (!AppendRecord(line, record)) {
      // One value must not cost the rest of the batch.
      log_.Warn("record skipped: a value cannot be written as JSON", "name", record.Name);
      continue;
    }
    // Each record is written on its own; the first error ends the batch before the flush.
    if (kit::errors::Error err = detail::WriteOut(out_, line)) return err;
  }
  return detail::FlushOut(out_);
}

}  // namespace zendor::exporter
