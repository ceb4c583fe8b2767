#pragma once

#include <cstdint>
#include <string>

#include "lib/kit/errors/error.h"

namespace zendor::system {

// The allocator's figures, in bytes, named as glibc's mallinfo2 names them.
struct Heap {
  std::uint64_t Arena = 0;   // taken from the system for the heap
  std::uint64_t Mapped = 0;  // in blocks mapped on their own
  std::uint64_t InUse = 0;   // held by live allocations, Mapped left out
  std::uint64_t Free = 0;    // taken from the system and not allocated
};

// The figures of the allocator the process runs on: tcmalloc's when it is
// linked or preloaded (it keeps no blocks of its own mapping), else glibc's.
Heap GetHeap();

// The allocator's own report of its state: tcmalloc's statistics text, else
// glibc's malloc_info XML.
kit::errors::Result<std::string> HeapReport();

}  // namespace zendor::system
