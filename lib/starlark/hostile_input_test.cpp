// Scripts written to crash the interpreter end in a script error instead.
#include <string>

#include <gtest/gtest.h>

#include "lib/starlark/starlark.h"

namespace starlark {
namespace {

// The value of x after running src, as its repr, or the error message.
std::string ResultOf(const std::string& src) {
  Thread th("test");
  auto r = ExecFile(th, "test.star", src, {});
  if (!r) return "error: " + r.error().Message();
  return Repr(r->Get("x"));
}

TEST(StarlarkHostileInput, IntLiteralsFollowTheGrammar) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"x = 0x1F", "31"},
      {"x = 0o17", "15"},
      {"x = 0b101", "5"},
      {"x = 0", "0"},
      {"x = 000", "0"},
      // No digit separators, after a base prefix or elsewhere.
      {"x = 0x_ff", "error: test.star:1:5: invalid int literal"},
      {"x = 0b_1", "error: test.star:1:5: invalid int literal"},
      {"x = 0B_", "error: test.star:1:5: invalid int literal"},
      {"x = 0o_7", "error: test.star:1:5: invalid int literal"},
      {"x = 0x1_0", "error: test.star:1:5: invalid int literal"},
      {"x = 1_000", "error: test.star:1:6: got identifier, want newline"},
      {"x = 1.5_0", "error: test.star:1:8: got identifier, want newline"},
      // A prefix needs a digit.
      {"x = 0x", "error: test.star:1:5: invalid int literal"},
      {"x = 0o", "error: test.star:1:5: invalid int literal"},
      {"x = 0b", "error: test.star:1:5: invalid int literal"},
      {"x = 0b2", "error: test.star:1:5: invalid int literal"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultOf(c.src), c.want) << c.src;
}

}  // namespace
}  // namespace starlark
