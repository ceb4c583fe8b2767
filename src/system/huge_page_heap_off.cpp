#include "system/huge_page_heap.h"

namespace zendor::system {

// Builds whose allocator belongs to the sanitizers keep it as it is.
bool UseHugePageHeap() { return false; }

}  // namespace zendor::system
