/*
 * Checks that after UseHugePageHeap a large allocation lands in a mapping the kernel flags for
 * huge pages, by finding that mapping's VmFlags line in /proc/self/smaps.
 */
#include "system/huge_page_heap.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace zendor::system {
namespace {

// The VmFlags of the mapping that holds address, from /proc/self/smaps.
std::string FlagsOfMappingAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    // Attribute lines such as "AnonHugePages:" also begin with hex digits, so a range header must
    // also have a space before its first colon; attribute lines have the colon first.
    if (range >> std::hex >> start >> dash >> end && dash == '-' &&
        line.find(':') > line.find(' ')) {
      inside = start <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  // Empty when no mapping holds the address or it shows no VmFlags line.
  return "";
}

TEST(HugePageHeapTest, TheHeapGrowsIntoRegionsMarkedForHugePages) {
  ASSERT_TRUE(UseHugePageHeap());
  // Larger than anything tcmalloc holds yet: it must take fresh memory.
  constexpr std::size_t kSize = 96 << 20;
  auto block = std::make_unique<char[]>(kSize);
  block[0] = 1;
  block[kSize - 1] = 2;
  // " hg" is the flag a MADV_HUGEPAGE region carries; on failure the whole line is printed.
  EXPECT_NE(FlagsOfMappingAt(block.get()).find(" hg"), std::string::npos)
      << FlagsOfMappingAt(block.get());
  auto small = std::make_unique<int>(7);
  EXPECT_EQ(*small, 7);
  EXPECT_EQ(block[0] + block[kSize - 1], 3);
}

}  // namespace
}  // namespace zendor::system
