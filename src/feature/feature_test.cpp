/*
 * Tests exact-name parsing of Feature, that a failed parse keeps the earlier value, and Set's
 * queries, duplicate adds included.
 */
#include <gtest/gtest.h>

#include "feature/feature.h"
#include "feature/set.h"

namespace zendor::feature {
namespace {

TEST(FeatureTest, UnmarshalTextTakesOnlyExactNames) {
  Feature feature;
  ASSERT_FALSE(feature.UnmarshalText("legacy_metadata"));
  EXPECT_EQ(feature, LegacyMetadata);
  // Other case, a leading space, a hyphen and the empty string all fail, each leaving the feature
  // LegacyMetadata.
  for (const char* text : {"SNMP", " snmp", "legacy-metadata", ""}) {
    auto err = feature.UnmarshalText(text);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(err.Message(), std::string("unsupported feature: ") + text);
    EXPECT_EQ(feature, LegacyMetadata);
  }
}

TEST(FeatureTest, SetQueries) {
  Set empty;
  // HasAll with no arguments folds && over nothing, giving true; HasAny folds || over nothing,
  // giving false.
  EXPECT_TRUE(empty.HasAll());
  EXPECT_FALSE(empty.HasAny());
  EXPECT_EQ(empty.String(), "");

  Set set;
  set.Add(SNMP);
  set.Add(GNMI);
  set.Add(SNMP);
  // Adding SNMP twice leaves one entry; the text check below accepts either order.
  EXPECT_TRUE(set.HasAll());
  EXPECT_FALSE(set.HasAny());
  EXPECT_TRUE(set.HasAll(SNMP, GNMI));
  EXPECT_FALSE(set.HasAll(SNMP, Ping));
  EXPECT_TRUE(set.HasAny(Ping, GNMI));
  EXPECT_FALSE(set.HasAny(Ping, LegacyMetadata));
  std::string text = set.String();
  EXPECT_TRUE(text == "snmp,gnmi" || text == "gnmi,snmp") << text;
}

}  // namespace
}  // namespace zendor::feature
