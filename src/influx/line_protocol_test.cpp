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
