#pragma once

namespace zendor::system {

// Has the allocator take its memory from the system in 2 MiB-aligned regions
// marked for transparent huge pages, so that a growing heap faults once per
// 2 MiB instead of once per 4 KiB page. The kernel's setting still rules:
// with transparent huge pages "never", the regions stay on small pages.
// False, changing nothing, when the program does not run on tcmalloc.
bool UseHugePageHeap();

}  // namespace zendor::system
