/*
 * Checks that Oid::Parse followed by String returns the original dotted text, with or without the
 * leading dot, and that malformed or oversized text is refused.
 */
#include "lib/snmp/oid.h"

#include <gtest/gtest.h>

namespace snmplib {
namespace {

TEST(Oid, ParsesAndPrintsDottedText) {
  std::string long_text;
  // 40 arcs exceed kInlineArcs (20), so the arcs spill out of inline storage. The multi-digit
  // values exercise the two-digits-at-a-time printer.
  for (int i = 0; i < 40; ++i) long_text += "." + std::to_string(i * 99991);
  for (const std::string& text : {std::string(".1.3.6.1.2.1.1.1.0"), std::string(".0"),
                                  std::string(".2.4294967295.10.99.100"), long_text}) {
    auto oid = Oid::Parse(text);
    ASSERT_TRUE(oid) << text;
    EXPECT_EQ(oid->String(), text);
    EXPECT_EQ(Oid::Parse(text.substr(1)), oid) << "without the leading dot";
  }
  std::string too_long;
  // The loop runs kMaxArcs + 1 times, producing 129 arcs: one more than Parse accepts.
  for (std::size_t i = 0; i <= Oid::kMaxArcs; ++i) too_long += ".1";
  for (const std::string& bad :
       {std::string(""), std::string("."), std::string("1..3"), std::string("1.3."),
        std::string("1.4294967296"), std::string("1.a"), std::string("1.-3"), too_long}) {
    EXPECT_FALSE(Oid::Parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace snmplib
