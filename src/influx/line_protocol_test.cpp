/*
 * Checks AppendLine end to end against hand-written lines and against two small models of the
 * escaping rules. It covers each field type suffix, the escapes for each part of a line, which
 * bytes of UTF-8 pass raw, how non-finite fields are dropped, and how a point that cannot be
 * encoded leaves the output untouched.
 */
#include "influx/line_protocol.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zendor::influx {
namespace {

// The nanosecond count since the epoch is the timestamp the line ends with, so At(7) ends a line
// in " 7".
std::chrono::system_clock::time_point At(std::int64_t ns) {
  return std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns));
}

TEST(LineProtocolTest, EscapesAndTypes) {
  Point point{"if stats,x",
              {{"dev ice", "a=b,c"}, {"path", "c:\\ "}, {"multi", "l1\nl2"}},
              {{"in", std::int64_t{-3}},
               {"out", std::uint64_t{18446744073709551615u}},
               {"ratio", 0.25},
               {"up", true},
               {"de=sc", std::string("say \"hi\" \\o/")}},
              At(1700000000123456789)};
  std::string out = "prefix\n";
  std::size_t dropped = 0;
  // The prefix already in out stays; the line is appended after it.
  ASSERT_FALSE(AppendLine(out, point, &dropped));
  // A backslash in a tag value is kept as it is, and only the blank after it is escaped; in the
  // quoted field the backslash is doubled.
  EXPECT_EQ(out,
            "prefix\n"
            "if\\ stats\\,x,dev\\ ice=a\\=b\\,c,path=c:\\\\ ,multi=l1\\nl2 "
            "in=-3i,out=18446744073709551615u,ratio=0.25,up=true,"
            "de\\=sc=\"say \\\"hi\\\" \\\\o/\" 1700000000123456789\n");
  EXPECT_EQ(dropped, 0u);
}

// Texts are checked several bytes at a time: a special byte at any place of
// a text of any length must still be escaped. Control characters and bytes
// that are not UTF-8 never reach the line raw, in any place.
TEST(LineProtocolTest, EscapesAtEveryPlace) {
  // The form a byte takes in every part of a line: "\n" for a line feed, nothing special for
  // printable ASCII, and "\xHH" otherwise, which includes 0x7F and any lone byte of 0x80 or above.
  const auto raw_form = [](char c) -> std::string {
    if (c == '\n') return "\\n";
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F && byte < 0x80) return {};
    return fmt::format("\\x{:02x}", byte);
  };
  // Models AppendEscaped: commas and blanks are escaped everywhere, equal signs only in a tag
  // value.
  const auto escaped = [&](const std::string& text, bool equals) {
    std::string out;
    for (char c : text) {
      if (std::string form = raw_form(c); !form.empty()) {
        out += form;
      } else if (c == ',' || c == ' ' || (equals && c == '=')) {
        out += {'\\', c};
      } else {
        out += c;
      }
    }
    return out;
  };
  // Models AppendQuoted: only double quotes and backslashes get a backslash, so commas, blanks and
  // equal signs stay raw.
  const auto quoted = [&](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (std::string form = raw_form(c); !form.empty()) {
        out += form;
        continue;
      }
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  // Sizes 1 to 20 give 210 positions, each tried with 10 bytes, so 2100 points. For example "x=x"
  // becomes the measurement x=x, the tag value x\=x and the field "x=x".
  for (std::size_t size = 1; size <= 20; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (char special : {',', ' ', '=', '\n', '"', '\\', '\x01', '\x7f', '\xc3', '\xff'}) {
        std::string text(size, 'x');
        text[at] = special;
        const Point point{text, {{"k", text}}, {{"f", text}}, At(1)};
        std::string out;
        std::size_t dropped = 0;
        ASSERT_FALSE(AppendLine(out, point, &dropped));
        EXPECT_EQ(out, escaped(text, false) + ",k=" + escaped(text, true) + " f=" + quoted(text) +
                           " 1\n")
            << "size " << size << " at " << at << " byte " << int(special);
      }
    }
  }
}

TEST(LineProtocolTest, ValidUtf8PassesAndBrokenSequencesAreEscapedByteForByte) {
  // The valid sequences come out raw; the broken ones are escaped one byte at a time, and \r, \t
  // and \f get their letter forms.
  const Point point{"m\xc3\xa9", {{"k", "\xe2\x82\xac\xe2\x82"}}, {{"f", std::string("\xf0\x9f\x98\x80\xed\xa0\x80\r\t\f")}}, At(1)};
  std::string out;
  std::size_t dropped = 0;
  ASSERT_FALSE(AppendLine(out, point, &dropped));
  // A truncated sequence and an encoded surrogate are not UTF-8.
  EXPECT_EQ(out, "m\xc3\xa9,k=\xe2\x82\xac\\xe2\\x82 f=\"\xf0\x9f\x98\x80\\xed\\xa0\\x80\\r\\t\\f\" 1\n");
}

TEST(LineProtocolTest, NonFiniteFieldsAreLeftOut) {
  // The NaN and the negative infinity are each counted as dropped, and only b is written.
  Point point{"m", {}, {{"a", std::nan("")}, {"b", 1.5}, {"c", -std::numeric_limits<double>::infinity()}}, At(7)};
  std::string out;
  std::size_t dropped = 0;
  ASSERT_FALSE(AppendLine(out, point, &dropped));
  EXPECT_EQ(out, "m b=1.5 7\n");
  EXPECT_EQ(dropped, 2u);
}

// The cases are: no measurement, no fields, no finite field, an empty tag key, an empty tag value
// and an empty field key.
TEST(LineProtocolTest, UnencodablePointLeavesOutputUnchanged) {
  const Point cases[] = {
      {"", {}, {{"v", 1.0}}, At(1)},
      {"m", {}, {}, At(1)},
      {"m", {}, {{"v", std::numeric_limits<double>::infinity()}}, At(1)},
      {"m", {{"", "x"}}, {{"v", 1.0}}, At(1)},
      {"m", {{"t", ""}}, {{"v", 1.0}}, At(1)},
      {"m", {}, {{"", 1.0}}, At(1)},
  };
  for (const auto& point : cases) {
    std::string out = "kept\n";
    std::size_t dropped = 0;
    // A non-empty error means failure; the measurement names the case, and it is empty for the
    // first case.
    EXPECT_TRUE(AppendLine(out, point, &dropped)) << point.Measurement;
    EXPECT_EQ(out, "kept\n");
  }
}

}  // namespace
}  // namespace zendor::influx
