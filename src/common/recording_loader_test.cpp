/*
 * Checks that LoadRecordings calls the loader once per path and returns each path paired with its
 * loaded value, in the set's sorted order, even when early paths finish last; the atomic counter
 * allows calls from several threads.
 */
#include "common/recording_loader.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace zendor::common {
namespace {

TEST(RecordingLoaderTest, LoadsEachOnceAndKeepsPathOrder) {
  std::set<std::string> paths;
  for (int i = 0; i < 200; ++i) paths.insert("dir/" + std::to_string(i) + ".snmprec");
  std::atomic<int> calls{0};
  auto results = LoadRecordings<std::string>(paths, [&](const std::string& path) {
    ++calls;
    // Early paths finish last.
    if (path < "dir/2") std::this_thread::yield();
    return "loaded " + path;
  });
  EXPECT_EQ(calls, 200);
  ASSERT_EQ(results.size(), paths.size());
  auto path = paths.begin();
  // Results are walked in step with the sorted set, so any reordering fails the name check.
  for (const auto& [name, loaded] : results) {
    EXPECT_EQ(name, *path);
    EXPECT_EQ(loaded, "loaded " + *path++);
  }
}

}  // namespace
}  // namespace zendor::common
