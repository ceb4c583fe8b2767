#include "system/heap.h"

#include <malloc.h>

#include <cstddef>

// tcmalloc's own figures, present only when it is the allocator: glibc's
// mallinfo2 would describe arenas that nothing allocates from.
extern "C" int MallocExtension_GetNumericProperty(const char* property, std::size_t* value)
    __attribute__((weak));

namespace zendor::system {
namespace {

std::uint64_t Property(const char* name) {
  std::size_t value = 0;
  MallocExtension_GetNumericProperty(name, &value);
  return value;
}

}  // namespace

Heap GetHeap() {
  if (MallocExtension_GetNumericProperty != nullptr) {
    const std::uint64_t held =
        Property("generic.heap_size") - Property("tcmalloc.pageheap_unmapped_bytes");
    const std::uint64_t allocated = Property("generic.current_allocated_bytes");
    return {.Arena = held, .Mapped = 0, .InUse = allocated,
            .Free = held > allocated ? held - allocated : 0};
  }
  // Walks every arena under its lock: cheap next to a scrape.
  const struct mallinfo2 m = ::mallinfo2();
  return {.Arena = m.arena, .Mapped = m.hblkhd, .InUse = m.uordblks, .Free = m.fordblks};
}

}  // namespace zendor::system
