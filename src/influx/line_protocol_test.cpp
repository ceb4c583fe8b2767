#include "influx/line_protocol.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zendor::influx {
namespace {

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
  ASSERT_FALSE(AppendLine(out, point, &dropped));
  EXPECT_EQ(out,
            "prefix\n"
            "if\\ stats\\,x,dev\\ ice=a\\=b\\,c,path=c:\\\\ ,multi=l1\\nl2 "
            "in=-3i,out=18446744073709551615u,ratio=0.25,up=true,"
            "de\\=sc=\"say \\\"hi\\\" \\\\o/\" 1700000000123456789\n");
  EXPECT_EQ(dropped, 0u);
}

// Texts are checked several bytes at a time: a special byte at any place of
// a text of any length must still be escaped.
TEST(LineProtocolTest, EscapesAtEveryPlace) {
  const auto escaped = [](const std::string& text, bool equals) {
    std::string out;
    for (char c : text) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == ',' || c == ' ' || (equals && c == '=')) {
        out += {'\\', c};
      } else {
        out += c;
      }
    }
    return out;
  };
  const auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  for (std::size_t size = 1; size <= 20; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (char special : {',', ' ', '=', '\n', '"', '\\'}) {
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

TEST(LineProtocolTest, NonFiniteFieldsAreLeftOut) {
  Point point{"m", {}, {{"a", std::nan("")}, {"b", 1.5}, {"c", -std::numeric_limits<double>::infinity()}}, At(7)};
  std::string out;
  std::size_t dropped = 0;
  ASSERT_FALSE(AppendLine(out, point, &dropped));
  EXPECT_EQ(out, "m b=1.5 7\n");
  EXPECT_EQ(dropped, 2u);
}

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
    EXPECT_TRUE(AppendLine(out, point, &dropped)) << point.Measurement;
    EXPECT_EQ(out, "kept\n");
  }
}

}  // namespace
}  // namespace zendor::influx
