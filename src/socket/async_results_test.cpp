/*
 * Checks Utf8ChunkBounds against a table of cuts and by reading a mixed-width body step by step,
 * checks ValidUtf8's per-byte replacement, and checks AsyncResults under a ManualClock: the count
 * and size limits, expiry at exactly the keeping time, and a Complete arriving after its id
 * expired.
 */
#include "socket/async_results.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/manual_clock.h"

namespace zendor::socket {
namespace {

using namespace std::chrono_literals;

TEST(Utf8ChunkBoundsTest, ChunksNeverCutACharacterAndAlwaysProgress) {
  // "a" 1 byte, "é" 2 bytes, "€" 3 bytes, "😀" 4 bytes.
  const std::string body = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  // Each case gives the inputs and the expected byte range [start, end) in the 11-byte body.
  const struct {
    const char* name;
    std::uint64_t offset, limit;
    std::size_t start, end;
  } cases[] = {
      {"whole", 0, 100, 0, 11},
      {"end inside é moves back", 0, 2, 0, 1},
      {"end inside € moves back", 1, 4, 1, 3},
      {"limit below a character's length takes it whole", 3, 1, 3, 6},
      {"offset inside a character starts at it", 7, 4, 6, 11},
      {"limit 0 is empty", 3, 0, 3, 3},
      {"offset past the end is empty", 50, 4, 11, 11},
      {"offset plus limit past 32 bits", 1, 4294967295u, 1, 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ChunkBounds(body, c.offset, c.limit), std::make_pair(c.start, c.end)) << c.name;
  }

  // A reader that advances by what it got reads every byte once, in valid pieces.
  for (std::uint64_t limit = 1; limit <= 5; ++limit) {
    std::string read;
    // offset jumps to the returned end, so a range moved back inside a character neither re-reads
    // nor skips bytes.
    for (std::size_t offset = 0; offset < body.size();) {
      auto [start, end] = Utf8ChunkBounds(body, offset, limit);
      // A zero-length chunk would leave offset unchanged and loop forever; the assertion ends the
      // test instead.
      ASSERT_GT(end, start) << "limit " << limit;
      const std::string piece = body.substr(start, end - start);
      EXPECT_EQ(ValidUtf8(piece), piece) << "limit " << limit;
      read += piece;
      offset = end;
    }
    EXPECT_EQ(read, body);
  }
}

TEST(ValidUtf8Test, ReplacesBytesThatAreNoCharacter) {
  EXPECT_EQ(ValidUtf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(ValidUtf8("\xFF"), "\xEF\xBF\xBD");
  // The two bytes start a three-byte character that never finishes, so each is replaced alone.
  EXPECT_EQ(ValidUtf8("a\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  // The surrogate encoding fails as a whole, then each of its continuation bytes fails alone:
  // three replacements.
  EXPECT_EQ(ValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(AsyncResultsTest, ResultsAreBoundedInNumberSizeAndTime) {
  kit::runtime::ManualClock clock;
  // Tiny limits, so that the third Begin and a nine-byte body cross them.
  AsyncResults results({.max_results = 2, .max_body = 8, .keep = 10min}, clock);

  auto first = results.Begin();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 36u);
  // Index 14 holds the version digit of a random UUID.
  EXPECT_EQ((*first)[14], '4');
  auto running = results.Chunk(*first, 0, 100);
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->completed);
  EXPECT_EQ(running->total_size, 0u);
  EXPECT_EQ(running->chunk, "");

  auto second = results.Begin();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  auto full = results.Begin();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Message(), "too many async results pending (limit 2)");

  // Eight bytes equals max_body and is kept.
  results.Complete(*first, {}, "12345678");
  results.ExpireLater(*first);
  // Nine bytes exceed it, so it is stored as an error with an empty body and total_size reads 0
  // below.
  results.Complete(*second, {}, "123456789");
  results.ExpireLater(*second);
  // Offset 2 and limit 3 over ASCII text give bytes [2, 5).
  auto done = results.Chunk(*first, 2, 3);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->completed);
  EXPECT_FALSE(done->error);
  EXPECT_EQ(done->chunk, "345");
  EXPECT_EQ(done->total_size, 8u);
  auto too_large = results.Chunk(*second, 0, 100);
  ASSERT_TRUE(too_large);
  EXPECT_TRUE(too_large->error);
  EXPECT_EQ(too_large->reason, "async result too large: 9 bytes (limit 8)");
  EXPECT_EQ(too_large->total_size, 0u);

  // Reading removes nothing; the keeping time does.
  clock.Advance(10min - 1ns);
  // One nanosecond short of keep, the entry is still there.
  EXPECT_TRUE(results.Chunk(*first, 0, 1));
  clock.Advance(1ns);
  // At exactly keep, both timers have fired.
  EXPECT_FALSE(results.Chunk(*first, 0, 1));
  EXPECT_FALSE(results.Chunk(*second, 0, 1));
  // Both ids are gone, so the count limit admits a new one.
  EXPECT_TRUE(results.Begin());
}

TEST(AsyncResultsTest, AResultRemovedBeforeItsJobEndsStaysRemoved) {
  kit::runtime::ManualClock clock;
  AsyncResults results({.max_results = 4, .max_body = 64, .keep = 10min}, clock);
  auto id = results.Begin();
  ASSERT_TRUE(id);
  // Expiry is armed before the job completes.
  results.ExpireLater(*id);
  clock.Advance(10min);
  // Complete finds no entry and does not recreate it.
  results.Complete(*id, kit::errors::New("late"), "");
  EXPECT_FALSE(results.Chunk(*id, 0, 1));
}

}  // namespace
}  // namespace zendor::socket
