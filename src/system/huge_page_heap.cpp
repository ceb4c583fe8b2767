#include "system/huge_page_heap.h"

#include <gperftools/malloc_extension.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zendor::system {
namespace {

constexpr std::size_t kSmallPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Address space taken at a time; pages become resident only when touched.
constexpr std::size_t kRegion = std::size_t{64} << 20;

std::uintptr_t RoundUp(std::uintptr_t value, std::size_t to) {
  return (value + to - 1) & ~(std::uintptr_t{to} - 1);
}

// Hands tcmalloc consecutive pieces of huge-page regions, so that the spans
// it carves from them merge as they would on its own mappings. It asks in
// steps of a megabyte or more.
class HugePageSysAllocator : public SysAllocator {
 public:
  explicit HugePageSysAllocator(SysAllocator* fallback) : fallback_(fallback) {}

  void* Alloc(std::size_t size, std::size_t* actual_size, std::size_t alignment) override {
    std::lock_guard lock(mutex_);
    if (alignment < kSmallPage) alignment = kSmallPage;
    size = RoundUp(size, kSmallPage);
    std::uintptr_t at = RoundUp(next_, alignment);
    if (next_ == 0 || at + size > end_) {
      if (!map(size + alignment)) return fallback_->Alloc(size, actual_size, alignment);
      at = RoundUp(next_, alignment);
    }
    next_ = at + size;
    if (actual_size != nullptr) *actual_size = size;
    return reinterpret_cast<void*>(at);
  }

 private:
  // A fresh region of at least size bytes; the rest of the one before stays
  // unused address space.
  bool map(std::size_t size) {
    const std::size_t length = size > kRegion ? RoundUp(size, kHugePage) : kRegion;
    // One huge page more, so that the region can start on a huge page.
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    const std::uintptr_t start = RoundUp(reinterpret_cast<std::uintptr_t>(mapped), kHugePage);
    ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    next_ = start;
    end_ = start + length;
    return true;
  }

  SysAllocator* const fallback_;
  std::mutex mutex_;
  std::uintptr_t next_ = 0;
  std::uintptr_t end_ = 0;
};

}  // namespace

bool UseHugePageHeap() {
  MallocExtension* extension = MallocExtension::instance();
  // Null until tcmalloc first takes memory, and on any other allocator.
  SysAllocator* fallback = extension->GetSystemAllocator();
  if (fallback == nullptr) return false;
  // Lives as long as the heap it feeds.
  static HugePageSysAllocator* const allocator = new HugePageSysAllocator(fallback);
  extension->SetSystemAllocator(allocator);
  return true;
}

}  // namespace zendor::system
