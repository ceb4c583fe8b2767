/*
 * Checks the OID key encoding end to end. A list of OIDs in numeric order, built to sit on every
 * change of part form, must sort the same way by key bytes. Each key's text must read back as its
 * parts and match itself as a prefix. Further cases show that prefix matching works on text, and
 * that exact matching rejects extra dots, leading zeros and signs.
 */
#include "common/oid_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace zendor::common {
namespace {

using Parts = std::vector<std::int64_t>;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Its key is lead byte 0xf7 (kWide plus 7) followed by eight bytes, the longest positive form.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Every boundary of the key's part forms, and prefixes of one another.
const std::vector<Parts> kOIDs = {
    {kMin}, {-256}, {-1}, {0}, {0, 0}, {1}, {1, 3}, {1, 3, 6}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1},
    {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 2}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 238},
    {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 239}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 255},
    {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 256}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 256, -1},
    {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 65535}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 65536},
    {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 4294967295}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 4294967296},
    {1, 3, 6, 1, 2, 1, 2, 2, 1, 11}, {2}, {238}, {239, 0}, {kMax}};

TEST(OIDKeyTest, ByteOrderIsNumericOrder) {
  // kOIDs is listed in numeric order, a prefix before what it starts.
  for (std::size_t i = 0; i < kOIDs.size(); ++i) {
    for (std::size_t j = 0; j < kOIDs.size(); ++j) {
      SCOPED_TRACE(testing::Message() << i << " against " << j);
      // With i equal to j, both sides are false, so a key is never below itself.
      EXPECT_EQ(OIDKey(kOIDs[i]) < OIDKey(kOIDs[j]), i < j);
    }
  }
}

TEST(OIDKeyTest, TextOfKey) {
  for (const Parts& parts : kOIDs) {
    std::string key = OIDKey(parts);
    std::string text = OIDKeyText(key);
    SCOPED_TRACE(text);
    EXPECT_TRUE(IsOIDText(text, parts));
    EXPECT_TRUE(OIDKeyTextStartsWith(key, text));
    // After the last part the prefix still holds ".", so the loop ends on the key's end with
    // prefix not empty.
    EXPECT_FALSE(OIDKeyTextStartsWith(key, text + "."));
    // Written over a longer text, nothing of it is left.
    std::string reused(300, 'x');
    AssignOIDKeyText(reused, key);
    EXPECT_EQ(reused, text);
  }
  // -5 takes lead byte 0 plus eight bytes and skips WriteText's one-byte path. 70000 is 0x011170,
  // three bytes after lead 0xf2.
  EXPECT_EQ(OIDKeyText(OIDKey(Parts{1, 3, -5, 70000})), "1.3.-5.70000");
  // Long OIDs are not cut short.
  Parts long_oid(200, kMin);
  // Each part is nine key bytes, giving 36 characters of room, and its text "-9223372036854775808"
  // plus a dot is 21, so the 4-per-byte bound holds.
  EXPECT_TRUE(IsOIDText(OIDKeyText(OIDKey(long_oid)), long_oid));
}

// Trace of "1.36": part "1" is consumed, the dot is removed, "36" is longer than "3" and starts
// with it, leaving "6". The next part then needs a dot, so the answer is false.
TEST(OIDKeyTest, TextPrefixes) {
  const std::string key = OIDKey(Parts{1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1});
  struct Case {
    std::string prefix;
    bool want;
  };
  std::vector<Case> cases = {
      {"", true},
      {"1.3.6", true},
      {"1.3.6.", true},
      {"1.3.6.1.2.1.2.2.1.1", true},  // text, not parts: .1 starts .10
      {"1.3.6.1.2.1.2.2.1.10.1", true},
      {"1.3.6.1.2.1.2.2.1.10.11", false},
      {"1.3.6.1.2.1.2.2.1.10.1.", false},
      {"1.3.7", false},
      {"1.36", false},
      {".1.3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OIDKeyTextStartsWith(key, c.prefix), c.want) << c.prefix;
  }
}

// "" against {0} fails when the part's "0" finds no text left. "1.3.6" against {1,3} fails because
// text remains after the last part.
TEST(OIDKeyTest, IsOIDText) {
  struct Case {
    std::string text;
    Parts parts;
    bool want;
  };
  std::vector<Case> cases = {
      {"1.3.6", {1, 3, 6}, true},       {"1.3.06", {1, 3, 6}, false}, {".1.3", {0, 1, 3}, false},
      {"+1.3", {1, 3}, false},          {"1.3.", {1, 3, 0}, false},   {"1.3", {1, 3, 0}, false},
      {"1.3.6", {1, 3}, false},         {"-7.1", {-7, 1}, true},      {"", {0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOIDText(c.text, c.parts), c.want) << c.text;
}

}  // namespace
}  // namespace zendor::common
