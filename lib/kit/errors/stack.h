#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Stacks of the calling thread, for error reports.
namespace zendor::kit::errors {

// One frame of a captured stack, resolved.
struct StackFrame {
  std::uintptr_t address = 0;
  std::string function;  // empty when unknown
  std::string file;      // empty when unknown
  int line = 0;          // 0 when unknown
};

// Return addresses of the calling thread's stack, innermost first, at most
// 50: the first is the caller of CaptureStack, after skipping skip more of
// the innermost frames.
std::vector<std::uintptr_t> CaptureStack(int skip = 0);

// Function, file and line of each address, where the debug data has them.
std::vector<StackFrame> ResolveStack(const std::vector<std::uintptr_t>& callers);

}  // namespace zendor::kit::errors
