/*
 * Checks that GetHeap's figures follow a 64 MiB vector as it is allocated and freed, and that
 * HeapReport's text comes from whichever allocator the build links.
 */
#include "system/heap.h"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zendor::system {
namespace {

// Built twice: on glibc's allocator and on tcmalloc (ZENDOR_ON_TCMALLOC), linked in as the
// program links it.
TEST(HeapTest, FiguresFollowALargeAllocation) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator reports nothing to mallinfo";
#endif
  // InUse and Mapped are summed because an allocation this large may be counted in either figure,
  // depending on the allocator.
  constexpr std::size_t kSize = 64 << 20;
  const Heap before = GetHeap();
  std::vector<char> block(kSize, 1);
  const Heap during = GetHeap();
  EXPECT_GE(during.InUse + during.Mapped, before.InUse + before.Mapped + kSize);
  EXPECT_GE(during.Arena + during.Mapped, kSize);
  EXPECT_EQ(block.back(), 1);
  // Assigning an empty vector frees the block; clear() would keep its capacity allocated.
  block = std::vector<char>();
  const Heap after = GetHeap();
  EXPECT_LE(after.InUse + after.Mapped, during.InUse + during.Mapped - kSize);
}

TEST(HeapTest, TheReportComesFromTheAllocatorInUse) {
  kit::errors::Result<std::string> report = HeapReport();
  ASSERT_TRUE(report) << report.error().Message();
#ifdef ZENDOR_ON_TCMALLOC
  EXPECT_NE(report->find("MALLOC:"), std::string::npos) << *report;
#else
  EXPECT_TRUE(report->starts_with("<malloc version=")) << *report;
#endif
}

}  // namespace
}  // namespace zendor::system
