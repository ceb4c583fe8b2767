#include "lib/kit/errors/stack.h"

#include <execinfo.h>

#include <boost/stacktrace/frame.hpp>

namespace zendor::kit::errors {
namespace {

constexpr int kMaxFrames = 50;

}  // namespace

[[gnu::noinline]] std::vector<std::uintptr_t> CaptureStack(int skip) {
  // The stack starts at our caller's frame, found by its return address: a
  // sanitizer's interceptor of backtrace adds frames of its own above ours.
  void* const caller = __builtin_return_address(0);
  std::vector<void*> frames(kMaxFrames + skip + 8);
  const int n = backtrace(frames.data(), static_cast<int>(frames.size()));
  int first = 0;
  while (first < n && frames[first] != caller) ++first;
  if (first == n) first = 1;
  std::vector<std::uintptr_t> stack;
  for (int i = first + skip; i < n && stack.size() < kMaxFrames; ++i) {
    stack.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  return stack;
}

std::vector<StackFrame> ResolveStack(const std::vector<std::uintptr_t>& callers) {
  std::vector<StackFrame> frames;
  for (std::uintptr_t address : callers) {
    boost::stacktrace::frame frame(
        reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address));
    frames.push_back(
        {address, frame.name(), frame.source_file(), static_cast<int>(frame.source_line())});
  }
  return frames;
}

}  // namespace zendor::kit::errors
