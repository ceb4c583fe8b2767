/*
 * Checks that CaptureStack's first frame is the function that called it, or a frame further out
 * when skip is given, and that it keeps at most 50 frames. Each helper is noinline with an empty
 * asm after its call, so it keeps a frame and a return address of its own.
 */
#include "lib/kit/errors/stack.h"

#include <gtest/gtest.h>

namespace zendor::kit::errors {
namespace {

[[gnu::noinline]] std::vector<std::uintptr_t> CapturedHere(int skip) {
  auto stack = CaptureStack(skip);
  asm volatile("");  // keeps the call from becoming a tail call
  return stack;
}

[[gnu::noinline]] std::vector<std::uintptr_t> CapturedInACallee() {
  // Skip 1 drops CapturedHere's frame, so this function comes first.
  auto stack = CapturedHere(1);
  asm volatile("");
  return stack;
}

[[gnu::noinline]] void Recurse(int depth, std::vector<std::uintptr_t>& out) {
  if (depth == 0) {
    out = CaptureStack();
  } else {
    Recurse(depth - 1, out);
  }
  asm volatile("");
}

TEST(StackTest, StartsAtTheCallerAfterTheSkippedFrames) {
  const struct {
    std::vector<std::uintptr_t> (*capture)();
    const char* first;
  } cases[] = {
      {[] { return CapturedHere(0); }, "CapturedHere"},
      {CapturedInACallee, "CapturedInACallee"},
  };
  for (const auto& c : cases) {
    auto frames = ResolveStack(c.capture());
    ASSERT_FALSE(frames.empty()) << c.first;
    EXPECT_NE(frames.front().function.find(c.first), std::string::npos)
        << c.first << " vs " << frames.front().function;
  }
}

TEST(StackTest, KeepsAtMostFiftyFrames) {
  std::vector<std::uintptr_t> stack;
  // The 81 nested Recurse frames alone exceed 50, so only the cap decides the size.
  Recurse(80, stack);
  EXPECT_EQ(stack.size(), 50u);
}

}  // namespace
}  // namespace zendor::kit::errors
