#include "logger/encode.h"

#include <cmath>

#include "lib/kit/gotext/duration.h"
#include "lib/kit/gotext/float.h"

namespace zendor::logger::detail {
namespace {

// Length of the valid UTF-8 sequence at the start of text, 0 when invalid
// (overlong forms, surrogates and code points beyond U+10FFFF included).
size_t ValidSequenceLength(const unsigned char* text, size_t size) {
  unsigned char lead = text[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  // Bounds on the second byte exclude overlong forms (E0, F0), surrogates (ED) and code points
  // past U+10FFFF (F4); leads C0, C1, F5 and above, and stray continuation bytes, return 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (size < length) return 0;
  if (text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return length;
}

void AppendEscaped(Buffer& buffer, unsigned char c) {
  switch (c) {
    case '"': AppendRaw(buffer, "\\\""); return;
    case '\\': AppendRaw(buffer, "\\\\"); return;
    case '\b': AppendRaw(buffer, "\\b"); return;
    case '\f': AppendRaw(buffer, "\\f"); return;
    case '\n': AppendRaw(buffer, "\\n"); return;
    case '\r': AppendRaw(buffer, "\\r"); return;
    case '\t': AppendRaw(buffer, "\\t"); return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      buffer.append(escaped, escaped + sizeof escaped);
    }
  }
}

}  // namespace

void AppendString(Buffer& buffer, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  buffer.push_back('"');
  size_t run = 0;
  size_t i = 0;
  while (i < size) {
    unsigned char c = bytes[i];
    // Bytes 0x20 to 0x7F other than quote and backslash join the current run, which is copied in
    // one append when the run ends.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    buffer.append(text.data() + run, text.data() + i);
    if (c < 0x80) {
      AppendEscaped(buffer, c);
      ++i;
    } else if (size_t length = ValidSequenceLength(bytes + i, size - i)) {
      buffer.append(text.data() + i, text.data() + i + length);
      i += length;
    } else {
      // Each invalid byte is replaced on its own, so a surrogate's three bytes give three
      // replacements.
      AppendRaw(buffer, "\\ufffd");
      ++i;
    }
    run = i;
  }
  buffer.append(text.data() + run, text.data() + size);
  buffer.push_back('"');
}

void AppendKey(Buffer& buffer, std::string_view key) {
  // The leading comma means a key can only follow an earlier field in the object.
  buffer.push_back(',');
  AppendString(buffer, key);
  buffer.push_back(':');
}

void AppendInt(Buffer& buffer, int64_t value) {
  fmt::format_int text(value);
  buffer.append(text.data(), text.data() + text.size());
}

void AppendUint(Buffer& buffer, uint64_t value) {
  fmt::format_int text(value);
  buffer.append(text.data(), text.data() + text.size());
}

void AppendFloat(Buffer& buffer, double value) {
  // NaN and infinities are not JSON numbers, so they go out as quoted text.
  if (std::isnan(value) || std::isinf(value)) {
    AppendString(buffer, FloatText(value));
    return;
  }
  AppendRaw(buffer, kit::gotext::FormatJSONFloat(value));
}

void AppendDuration(Buffer& buffer, std::chrono::nanoseconds value) {
  AppendString(buffer, DurationText(value));
}

void AppendMicroseconds(Buffer& buffer, std::chrono::nanoseconds value) {
  // 1500 ns is written as 1.5.
  AppendFloat(buffer, static_cast<double>(value.count()) / 1000.0);
}

void AppendTime(Buffer& buffer) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  AppendRaw(buffer, ",\"t\":");
  AppendInt(buffer, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string FloatText(double value) { return kit::gotext::FormatFloat(value); }

std::string DurationText(std::chrono::nanoseconds value) {
  return kit::gotext::FormatDuration(value);
}

}  // namespace zendor::logger::detail
