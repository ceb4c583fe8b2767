#include "system/heap.h"

#include <malloc.h>
#include <stdio.h>

#include <cstddef>
#include <cstdlib>
#include <memory>

// tcmalloc's own figures, present only when it is the allocator: glibc's
// mallinfo2 would describe arenas that nothing allocates from.
extern "C" int MallocExtension_GetNumericProperty(const char* property, std::size_t* value)
    __attribute__((weak));
extern "C" void MallocExtension_GetStats(char* buffer, int length) __attribute__((weak));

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

kit::errors::Result<std::string> HeapReport() {
  if (MallocExtension_GetStats != nullptr) {
    // The text stops where the buffer ends: a report that fills it may be cut.
    std::string text(64 * 1024, '\0');
    for (;;) {
      MallocExtension_GetStats(text.data(), static_cast<int>(text.size()));
      const std::size_t length = text.find('\0');
      if (length + 1 < text.size()) {
        text.resize(length);
        return text;
      }
      text.assign(text.size() * 2, '\0');
    }
  }
  char* data = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&data, &size);
  if (out == nullptr) return tl::unexpected(kit::errors::New("heap profile: out of memory"));
  const int status = ::malloc_info(0, out);
  std::fclose(out);
  std::unique_ptr<char, decltype(&std::free)> owned(data, &std::free);
  if (status != 0) return tl::unexpected(kit::errors::New("heap profile: malloc_info failed"));
  return std::string(data, size);
}

}  // namespace zendor::system
