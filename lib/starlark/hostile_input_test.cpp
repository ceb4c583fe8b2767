// Scripts written to crash the interpreter end in a script error instead.
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "lib/starlark/starlark.h"

namespace starlark {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The value of x after running src, as its repr, or the error message.
std::string ResultOf(const std::string& src, const StringDict& predeclared = {}, const FileOptions& opts = {}) {
  Thread th("test");
  auto r = ExecFile(th, "test.star", src, predeclared, opts);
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
      {"x = 0755", "error: test.star:1:5: obsolete form of octal literal; use 0o755"},
      {"x = 089", "error: test.star:1:5: invalid int literal"},
      // A prefix needs a digit.
      {"x = 0x", "error: test.star:1:5: invalid int literal"},
      {"x = 0o", "error: test.star:1:5: invalid int literal"},
      {"x = 0b", "error: test.star:1:5: invalid int literal"},
      {"x = 0b2", "error: test.star:1:5: invalid int literal"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultOf(c.src), c.want) << c.src;
}

// Each link of a chain puts one more node above the tree, as a bracket does; a chain
// counts in the nesting limit so that no pass over the tree recurses without bound.
TEST(StarlarkHostileInput, LongChainsEndInNestingError) {
  const std::string fns = "def f():\n  return f\n";
  const std::string sources[] = {
      "x = 1" + Repeat(" + 1", 50000),
      "x = [1]" + Repeat("[0]", 50000),
      "x = [1]" + Repeat("[0:]", 50000),
      fns + "x = f" + Repeat("()", 50000),
      "x = 'a'" + Repeat(".upper()", 200000),
      "x = 1" + Repeat(" if 1 else 1", 50000),
      "x = " + Repeat("-", 50000) + "1",
      "x = " + Repeat("not ", 50000) + "1",
      "if 1:\n  x = 1\n" + Repeat("elif 1:\n  x = 1\n", 50000),
      // A chain whose first operand is itself a high tree: the heights add up.
      "x = (1" + Repeat(" + 1", 250) + ")" + Repeat(" + 1", 250),
      "x = ((1" + Repeat(" + 1", 150) + ")" + Repeat(" + 1", 150) + ")" + Repeat(" + 1", 150),
      "x = [[1]" + Repeat("[0:]", 250) + "]" + Repeat("[0]", 250),
  };
  for (const std::string& src : sources) {
    EXPECT_NE(ResultOf(src).find("nesting too deep"), std::string::npos) << src.substr(0, 60);
  }
  // Ordinary lengths still work, and a high operand on the right of a chain sits one level
  // below it.
  EXPECT_EQ(ResultOf("x = 0" + Repeat(" + 1", 250)), "250");
  EXPECT_EQ(ResultOf("x = 0" + Repeat(" + 1", 250) + " + (0" + Repeat(" + 1", 250) + ")"), "500");
  EXPECT_EQ(ResultOf("x = 'ab'" + Repeat(".upper().lower()", 50)), "\"ab\"");
}

// A loop nests a value 300,000 levels deep; freezing, printing, hashing and freeing it
// must not recurse once per level.
TEST(StarlarkHostileInput, DeeplyNestedValues) {
  FileOptions loops;
  loops.top_level_control = loops.global_reassign = true;
  auto nest = [](const std::string& level) {
    return "x = None\nfor i in range(300000):\n  x = " + level + "\n";
  };
  for (const char* level : {"[x]", "(x,)", "{'k': x}"}) {
    Thread th("test");
    // Module globals are frozen, then freed with the dictionary.
    auto globals = ExecFile(th, "test.star", nest(level) + "text = str(x)\n", {}, loops);
    ASSERT_TRUE(globals) << level << ": " << globals.error().Message();
    EXPECT_TRUE(globals->Get("x").Ptr()->IsFrozen()) << level;
    EXPECT_EQ(Str(globals->Get("text"))[0], level[0]) << level;
  }
  // A mutable value is freed when its last reference goes.
  EXPECT_EQ(ResultOf(nest("[x]") + "x = 1\n", {}, loops), "1");
  EXPECT_EQ(ResultOf(nest("(x,)") + "y = {x: 1}\n", {}, loops),
            "error: hash exceeded maximum recursion depth");
}

TEST(StarlarkHostileInput, OutOfMemoryIsAScriptError) {
  EXPECT_EQ(ResultOf("x = [0] * (1 << 30)"), "error: excessive repeat (1 * 1073741824 elements)");
  EXPECT_EQ(ResultOf("x = 'ab' * (1 << 29)"), "error: excessive repeat (2 * 536870912 elements)");

  // An allocation the system refuses, wherever it happens.
  StringDict predeclared;
  predeclared.Set("alloc", NewBuiltin("alloc", [](Thread&, std::span<const Value>, std::span<const Kwarg>)
                                                   -> Result<Value> { throw std::bad_alloc(); }));
  Thread th("test");
  const char* scripts[] = {
      "x = alloc()",
      "x = (lambda: alloc())()",
      "x = sorted([2, 1], key = lambda v: alloc())",
  };
  for (const char* src : scripts) {
    auto r = ExecFile(th, "test.star", src, predeclared);
    ASSERT_FALSE(r) << src;
    EXPECT_NE(r.error().Message().find("out of memory"), std::string::npos) << src;
    EXPECT_NE(r.error().BacktraceText().find("test.star:"), std::string::npos) << src;
    EXPECT_TRUE(th.CallStack().empty()) << src;
  }
  // A built-in called from the application, with no script frame around it.
  auto direct = Call(th, predeclared.Get("alloc"), {}, {});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().Message(), "out of memory");
}

}  // namespace
}  // namespace starlark
