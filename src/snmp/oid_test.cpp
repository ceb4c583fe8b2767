/*
 * Tests the OID helpers with gtest: index splitting, parent and column relations, walk order, and
 * the part, parent and scalar helpers.
 */
#include "snmp/oid.h"

#include <gtest/gtest.h>

namespace zendor::snmp {
namespace {

TEST(OIDTest, Index) {
  OID table("1.3.6.1.2.1.4.20");
  auto split = OID("1.3.6.1.2.1.4.20.1.1.10.0.0.1").Index(table);
  EXPECT_EQ(split.Column, "1.3.6.1.2.1.4.20.1.1");
  EXPECT_EQ(split.Index, "10.0.0.1");
  // After the table's own dot there is no further dot, so the split finds no column end and
  // returns both halves empty.
  auto none = OID("1.3.6.1.2.1.4.20.1").Index(table);
  EXPECT_EQ(none.Column, "");
  EXPECT_EQ(none.Index, "");
}

TEST(OIDTest, Relations) {
  OID table("1.3.6.1.2.1.2.2");
  EXPECT_TRUE(OID("1.3.6.1.2.1.2.2.1.7").IsColumnOfTable(table));
  // Here the ".1" between table and column is missing. In the next case the OID is one part too
  // long for table ".1." column.
  EXPECT_FALSE(OID("1.3.6.1.2.1.2.2.7").IsColumnOfTable(table));
  EXPECT_FALSE(OID("1.3.6.1.2.1.2.2.1.7.3").IsColumnOfTable(table));

  OID oid("1.3.6.1");
  EXPECT_TRUE(oid.HasParent(OID("1.3.6.1")));
  EXPECT_TRUE(oid.HasParent(OID("1.3")));
  EXPECT_FALSE(oid.HasParent(OID("1.3.6.10")));
  EXPECT_FALSE(oid.HasParent(OID("1.3.6.1.2")));
  // The empty OID has one empty part, and the non-empty first part "1" does not match it.
  EXPECT_FALSE(oid.HasParent(OID("")));
  EXPECT_TRUE(OID("").HasParent(OID("")));
  EXPECT_FALSE(OID("1.3.6.01").HasParent(OID("1.3.6.1")));
}

// Walk order: numeric parts, also past a shared prefix longer than eight bytes,
// where the first differing byte sits inside a part.
TEST(OIDTest, CompareOIDs) {
  struct Case {
    std::string_view a, b;
    int order;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1.3.6.1.2.1.2.2.1.9", "1.3.6.1.2.1.2.2.1.10", -1},
           {"1.3.6.1.2.1.2.2.1.10.5", "1.3.6.1.2.1.2.2.1.1.5", 1},
           {"1.3.6.1.2.1.2.2.1.19", "1.3.6.1.2.1.2.2.1.2", 1},
           {".1.3.6.1", "1.3.6.1", 0},
           {"1.3.6", "1.3.6.1", -1},
           {"1.3.6.1", "1.3.6", 1},
           {"", "", 0},
           {"1.3.a", "1.3.b", -1},
       }) {
    EXPECT_EQ(CompareOIDs(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Each case is also checked reversed, so the result must flip sign when a and b are swapped.
    EXPECT_EQ(CompareOIDs(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(OIDTest, PartsParentScalar) {
  EXPECT_EQ(OID("").Parts(), std::vector<std::string>{""});
  EXPECT_EQ(OID("1.3.6").Parts(), (std::vector<std::string>{"1", "3", "6"}));
  EXPECT_EQ(OID("1").Parent(), OID());
  EXPECT_EQ(OID("1.3.6").Parent(), OID("1.3"));
  EXPECT_FALSE(OID("0").IsScalar());
  EXPECT_TRUE(OID("1.3.6.1.2.1.1.3.0").IsScalar());
  EXPECT_FALSE(OID("1.3.6.1.2.1.1.3.10").IsScalar());
  EXPECT_FALSE(OID("1.3").Truth());
  EXPECT_EQ(OIDFromConfig(".1.3.6.1."), OID("1.3.6.1"));
}

}  // namespace
}  // namespace zendor::snmp
