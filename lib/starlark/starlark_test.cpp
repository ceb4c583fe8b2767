/*
 * Tests the interpreter end to end through ExecFile, Call and CallGlobal. Host-defined Custom
 * types (Point, Registry, Probe) check how scripts see fields, operators, membership and object
 * lifetimes. Each run gets its own Thread, whose step, memory, yield and cancel hooks bound the
 * work a script may do. Other tests check frozen globals shared across OS threads, hostile input,
 * missing built-ins, backtrace text and a syntax-tree walk.
 */
#include "lib/starlark/starlark.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/starlark/objects.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/parser.h"
#include "lib/starlark/walk.h"

namespace starlark {
namespace {

// Uses a fresh Thread for each run. The file is named test.star, which error positions quote, as
// in test.star:3:1.
Result<StringDict> RunScript(std::string_view src, const StringDict& predeclared = {}, FileOptions opts = {}) {
  Thread th("test");
  return ExecFile(th, "test.star", src, predeclared, opts);
}

// Evaluates expr (with opts) and returns its repr, or the error message.
std::string Eval(std::string_view expr, FileOptions opts = {}) {
  // Binding the expression to the global x lets any expression be evaluated as a file. Only the
  // message is returned on failure, without the backtrace.
  auto r = RunScript("x = " + std::string(expr) + "\n", {}, opts);
  if (!r) return "error: " + r.error().Message();
  return Repr(r->Get("x"));
}

TEST(Starlark, Bytes) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {R"(b"\xff\x00a")", R"(b"\xff\x00a")"},
      {R"(len(b"\xe4\xb8\x96"))", "3"},
      {R"(b"abc"[1])", "98"},
      {R"(b"abc"[1:])", R"(b"bc")"},
      {R"(list(b"ab".elems()))", "[97, 98]"},
      {R"(bytes("é") == b"\xc3\xa9")", "True"},
      {R"(str(b"\xc3\xa9"))", R"("é")"},
      {R"(bytes([65, 66]) + b"C")", R"(b"ABC")"},
      {R"(66 in b"ABC")", "True"},
      {R"(type(b""))", R"("bytes")"},
      {R"(bytes([256]))", "error: bytes: at index 0, 256 out of range (want value in unsigned 8-bit range)"},
      {R"(b"a" + "a")", "error: unknown binary op: bytes + string"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.want) << c.expr;
}

// Results past the int64 range must promote to big ints rather than wrap. Division and modulo
// floor: -7 // 2 is -4 and -7 % 2 is 1. Scaled by 2^70, the remainder becomes 1 × 2^70 =
// 1180591620717411303424. The duplicate-key case shows that an int and a float of equal value
// count as the same dict key.
TEST(Starlark, IntegersAtTheSixtyFourBitEdges) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"(1 << 64) - 1", "18446744073709551615"},
      {"(1 << 63) - 1 + 1", "9223372036854775808"},
      {"-(1 << 63) - 1", "-9223372036854775809"},
      {"(1 << 62) * 4 // 4 == 1 << 62", "True"},
      {"int('18446744073709551616')", "18446744073709551616"},
      {"int('-0x8000000000000000', 16)", "-9223372036854775808"},
      {"-7 // 2, -7 % 2, (-7 << 70) // (2 << 70), (-7 << 70) % (2 << 70)", "(-4, 1, -4, 1180591620717411303424)"},
      {"(-1 << 70) >> 69, ~(1 << 64), (-(1 << 64)) & 0xFF, (1 << 64) | 1", "(-2, -18446744073709551617, 0, 18446744073709551617)"},
      {"float(1 << 64) == 1 << 64", "True"},
      {"hash(1 << 64) == hash(float(1 << 64))", "error: hash: got int, want string or bytes"},
      {"{1 << 64: 1, float(1 << 64): 2}", "error: duplicate key: 1.8446744073709552e+19"},
      {"'%x %d' % (1 << 64, -(1 << 64))", R"("10000000000000000 -18446744073709551616")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.want) << c.expr;

  // A Counter64 at its maximum, and 2^64, round-trip through values.
  Value max = Value::Uint(UINT64_MAX);
  EXPECT_EQ(ToBig(max).ToUint64(), UINT64_MAX);
  // Int64Of gives no value when the number does not fit int64, as with UINT64_MAX.
  EXPECT_FALSE(Int64Of(max).has_value());
  // Adding one through BigInt yields 2^64, which fits neither int64 nor uint64.
  Value two64 = MakeBigInt(ToBig(max) + BigInt::FromInt64(1));
  EXPECT_EQ(Repr(two64), "18446744073709551616");
  EXPECT_FALSE(ToBig(two64).ToUint64().has_value());
  EXPECT_EQ(Int64Of(Value::Int(INT64_MIN)), INT64_MIN);
}

// A record with fields, an index, an iteration, a call and an ordering, like the
// collector's own script types.
class Point : public Custom {
 public:
  Point(int64_t x, int64_t y) : x_(x), y_(y) {}
  std::string TypeName() const override { return "point"; }
  std::string Repr() const override { return fmt::format("point({}, {})", x_, y_); }
  // Only point(0, 0) is false, which is why bool(zero) is False.
  bool Truth() const override { return x_ != 0 || y_ != 0; }
  // Gives points a hash so they can be dict keys. point(3, 4) hashes to 3 × 31 + 4 = 97.
  Result<uint32_t> Hash() const override { return static_cast<uint32_t>(x_ * 31 + y_); }
  Result<Value> Attr(std::string_view name) const override {
    if (name == "x") return Value::Int(x_);
    if (name == "y") return Value::Int(y_);
    // An empty Value for an unknown name makes the interpreter report a missing field and makes
    // hasattr return False.
    return Value();
  }
  Result<void> SetField(std::string_view name, const Value& v) override {
    // Checked before anything else, so a frozen point rejects every assignment, even a valid one.
    if (IsFrozen()) return tl::unexpected(Error("cannot set field of frozen point"));
    if (name != "x" || !v.IsSmallInt()) return tl::unexpected(Error("only x may be set, to an int"));
    x_ = v.AsSmallInt();
    return {};
  }
  std::vector<std::string> AttrNames() const override { return {"x", "y"}; }
  Result<Value> Index(const Value& key) const override {
    // Only the indexes 0 and 1 are valid; anything else, a non-int included, is an error.
    if (!key.IsSmallInt() || key.AsSmallInt() < 0 || key.AsSmallInt() > 1) {
      return tl::unexpected(Error("point index out of range"));
    }
    return Value::Int(key.AsSmallInt() == 0 ? x_ : y_);
  }
  std::optional<int64_t> Len() const override { return 2; }
  // Copies x and y when the iterator is made, so a later change to the point does not alter a
  // running iteration.
  std::unique_ptr<Iterator> Iterate() const override {
    struct It : Iterator {
      std::vector<int64_t> v;
      size_t i = 0;
      bool Next(Value& out) override {
        if (i >= v.size()) return false;
        out = Value::Int(v[i++]);
        return true;
      }
    };
    auto it = std::make_unique<It>();
    it->v = {x_, y_};
    return it;
  }
  bool Callable() const override { return true; }
  // Multiplies x by the first argument when it is a small int, else by 1: p(10) on point(3, 4)
  // gives 30.
  Result<Value> Call(Thread&, std::span<const Value> args, std::span<const Kwarg>) override {
    return Value::Int(x_ * (args.empty() || !args[0].IsSmallInt() ? 1 : args[0].AsSmallInt()));
  }
  Result<bool> Compare(std::string_view op, const Custom& other) const override {
    const auto& o = static_cast<const Point&>(other);
    if (op == "==") return x_ == o.x_ && y_ == o.y_;
    if (op == "!=") return x_ != o.x_ || y_ != o.y_;
    // Compares as tuples: (3, 4) < (3, 5) is True. Every other operator, such as >, falls through
    // to the error below.
    if (op == "<") return std::tie(x_, y_) < std::tie(o.x_, o.y_);
    return tl::unexpected(Error(fmt::format("point {} point not implemented", op)));
  }
  // point + point, and point * int on either side.
  Result<Value> Binary(std::string_view op, const Value& other, bool) const override {
    // The type name is checked before the cast to Point, so + with any other custom type is left
    // unhandled.
    if (op == "+" && other.Is(Type::kCustom) && other.As<Custom>()->TypeName() == "point") {
      const auto& o = *other.As<Point>();
      return Value::Adopt(new Point(x_ + o.x_, y_ + o.y_));
    }
    if (op == "*" && other.IsSmallInt()) return Value::Adopt(new Point(x_ * other.AsSmallInt(), y_ * other.AsSmallInt()));
    // Division fails with its own message whichever side the point is on, as 1 / p shows.
    if (op == "/") return tl::unexpected(Error("points do not divide"));
    return Value();
  }

 private:
  int64_t x_, y_;
};

TEST(Starlark, CustomValues) {
  // Each run gets new points because the script sets p.x. Predeclared values are mutable while a
  // run is in progress.
  auto fresh = [] {
    StringDict pre;
    pre.Set("p", Value::Adopt(new Point(3, 4)));
    pre.Set("q", Value::Adopt(new Point(3, 5)));
    pre.Set("zero", Value::Adopt(new Point(0, 0)));
    return pre;
  };
  StringDict pre = fresh();
  auto r = RunScript(R"(
out = [type(p), str(p), repr([p]), bool(p), bool(zero), p.x, p[1], len(p), list(p), p(10),
       p == q, p < q, p in {p: 1}, dir(p), hasattr(p, "z"), sorted([q, p]), p + q, p * 2, 3 * p]
p.x = 7
after = p.x
)", pre);
  ASSERT_TRUE(r) << r.error().Message();
  // The sorted list holds p itself, so the later p.x = 7 shows in it as point(7, 4). The sums and
  // products were made before the assignment and keep x = 3.
  EXPECT_EQ(Repr(r->Get("out")),
            R"x(["point", "point(3, 4)", "[point(3, 4)]", True, False, 3, 4, 2, [3, 4], 30, False, True, True, )x"
            R"x(["x", "y"], False, [point(7, 4), point(3, 5)], point(6, 9), point(6, 8), point(9, 12)])x");
  EXPECT_EQ(Repr(r->Get("after")), "7");

  struct Case {
    const char* src;
    const char* want;
  } failures[] = {
      {"p.z", "point has no .z field or method"},
      {"p[5]", "point index out of range"},
      {"p.y = 1", "only x may be set, to an int"},
      {"p > q", "point > point not implemented"},
      {"p - q", "unknown binary op: point - point"},
      {"p + 1", "unknown binary op: point + int"},
      {"1 / p", "points do not divide"},
      {"f = freeze(p)", "undefined: freeze"},
  };
  for (const auto& c : failures) {
    // Uses fresh() so every failure case starts from unmodified points.
    auto e = RunScript(c.src, fresh());
    ASSERT_FALSE(e) << c.src;
    EXPECT_NE(e.error().Message().find(c.want), std::string::npos) << e.error().Message();
  }
  // Freezing reaches custom values: module globals are frozen after the top level.
  auto frozen = RunScript("g = p\n", fresh());
  ASSERT_TRUE(frozen);
  Thread th;
  StringDict pre2;
  pre2.Set("g", frozen->Get("g"));
  // g was frozen with the globals of the first run and stays frozen when given to another file, so
  // SetField's frozen check refuses the assignment.
  auto set = ExecFile(th, "set.star", "def f():\n  g.x = 1\nf()\n", pre2);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Message(), "cannot set field of frozen point");
}

// A mapping that is not iterable: membership asks it, not an iteration.
class Registry : public Custom {
 public:
  std::string TypeName() const override { return "registry"; }
  // Returning a result answers membership directly, without iterating. A non-string key yields the
  // error instead of False.
  std::optional<Result<bool>> Contains(const Value& key) const override {
    if (!key.Is(Type::kString)) return tl::unexpected(Error("registry keys are strings"));
    return StringOf(key) == "known";
  }
};

TEST(Starlark, MembershipOfAMappingValue) {
  StringDict pre;
  pre.Set("reg", Value::Adopt(new Registry()));
  auto r = RunScript("out = ['known' in reg, 'other' in reg, 'known' not in reg]\n", pre);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Repr(r->Get("out")), "[True, False, False]");
  auto bad = RunScript("out = 1 in reg\n", pre);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "registry keys are strings");
}

// Counts its live instances, to see whether the values around it were freed.
class Probe : public Custom {
 public:
  // Holds the counter by reference, so the counter must outlive every probe made from it.
  explicit Probe(std::atomic<int>& live) : live_(live) { ++live_; }
  ~Probe() override { --live_; }
  std::string TypeName() const override { return "probe"; }

 private:
  std::atomic<int>& live_;
};

TEST(Starlark, CyclesMadeDuringAnExecutionAreFreedAtItsEnd) {
  struct Case {
    const char* body;
    int live_after;  // probes still referenced once the call has returned
  } cases[] = {
      {"l = [p]\n  l.append(l)", 0},
      {"d = {'p': p}\n  d['self'] = d\n  d['t'] = (d, [d])", 0},
      {"def g():\n    return p, g\n  g()", 0},
      {"l = [p]\n  l.append(l.append)", 0},
      {"l = [p]\n  l.append(l)\n  fail('after the cycle')", 0},
      {"l = [p]\n  l.append(l)\n  keep.append(l)", 1},
      {"l = [p]\n  l.append(l)\n  return l", 1},
  };
  for (const auto& c : cases) {
    std::atomic<int> live = 0;
    StringDict pre;
    pre.Set("new_probe", NewBuiltin("new_probe", [&live](Thread&, std::span<const Value>, std::span<const Kwarg>) {
              return Value::Adopt(new Probe(live));
            }));
    Value keep = MakeList();
    pre.Set("keep", keep);
    // Later lines of each body already carry their own newline and two-space indent.
    std::string src = std::string("def f():\n  p = new_probe()\n  ") + c.body + "\n";
    Thread th;
    auto globals = ExecFile(th, "cycles.star", src, pre);
    ASSERT_TRUE(globals) << globals.error().Message();
    // The result is not checked, because the fail() case is meant to end in an error.
    auto result = CallGlobal(th, *globals, "f", {});
    EXPECT_EQ(live, c.live_after) << c.body;
    // A cycle kept by the host lives on by design: break it so that the test leaks nothing.
    auto break_list = [](const Value& v) {
      if (v.Is(Type::kList)) v.As<ListObj>()->ClearRefs();
    };
    for (const Value& kept : keep.As<ListObj>()->items) break_list(kept);
    break_list(keep);
    // A returned cycle also belongs to the host here, so it is broken too.
    if (result) break_list(*result);
  }
  // A cycle made while the top level of a module runs, but not kept in a global, goes too.
  std::atomic<int> live = 0;
  StringDict pre;
  pre.Set("new_probe", NewBuiltin("new_probe", [&live](Thread&, std::span<const Value>, std::span<const Kwarg>) {
            return Value::Adopt(new Probe(live));
          }));
  Thread th;
  // The top level only calls f, so no global keeps the cycle and the count must be back to 0 when
  // ExecFile returns.
  auto globals = ExecFile(th, "top.star", "def f():\n  l = [new_probe()]\n  l.append(l)\nf()\n", pre);
  ASSERT_TRUE(globals) << globals.error().Message();
  EXPECT_EQ(live, 0);
}

// A module's functions and its globals reference each other; the module, frozen cycles in
// its globals included, goes with the last copy of its globals, and a function that
// outlives it fails when called.
TEST(Starlark, ModuleGoesWithItsGlobals) {
  std::atomic<int> live = 0;
  StringDict pre;
  pre.Set("new_probe", NewBuiltin("new_probe", [&live](Thread&, std::span<const Value>, std::span<const Kwarg>) {
            return Value::Adopt(new Probe(live));
          }));
  Thread th;
  Value kept;
  {
    auto globals = ExecFile(th, "mod.star",
                            "p = new_probe()\n"
                            "def f():\n  return g()\n"
                            "def g():\n  return p\n"
                            "l = [new_probe(), f]\nl.append(l)\n",
                            pre);
    ASSERT_TRUE(globals) << globals.error().Message();
    // Resetting the original leaves copy as the only holder of the globals.
    auto copy = *globals;
    globals = StringDict();
    auto result = CallGlobal(th, copy, "f", {});
    ASSERT_TRUE(result) << result.error().Message();
    // Two probes: p and the one inside the self-containing list l.
    EXPECT_EQ(live, 2);
    kept = copy.Get("f");
  }
  // Once copy goes out of scope, the module and its frozen cycle are gone, even though kept still
  // holds f.
  EXPECT_EQ(live, 0);
  auto late = Call(th, kept, {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "function f called after its module mod.star was released");

  // A module that fails half-way leaves nothing behind either.
  auto failed = ExecFile(th, "bad.star", "p = new_probe()\ndef f():\n  return p\nfail('stop')\n", pre);
  ASSERT_FALSE(failed);
  EXPECT_EQ(live, 0);
}

// Loaded modules live as long as a module that loaded them, whoever else dropped them.
TEST(Starlark, LoadedModuleLivesWithTheLoader) {
  Thread th;
  // The loader runs the library on its own short-lived Thread and hands back only its globals. add
  // keeps working after that Thread is gone: 40 + 2 gives 42.
  th.SetLoad([](Thread&, std::string_view) -> Result<StringDict> {
    Thread lt;
    return ExecFile(lt, "lib.star", "base = 40\ndef add(n):\n  return base + n\n", {});
  });
  auto globals = ExecFile(th, "main.star", "load('lib.star', 'add')\ndef run():\n  return add(2)\n", {});
  ASSERT_TRUE(globals) << globals.error().Message();
  auto result = CallGlobal(th, *globals, "run", {});
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(Repr(*result), "42");
}

TEST(Starlark, CancelStopsARunningScriptFromAnotherThread) {
  Thread th("device");
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  // The print hook signals once the script is running, so Cancel arrives during the loop and not
  // before ExecFile starts.
  th.SetPrint([&](Thread&, std::string_view) {
    std::lock_guard<std::mutex> lock(mu);
    started = true;
    cv.notify_all();
  });
  FileOptions opts;
  // A while loop at top level needs both options.
  opts.while_loops = opts.top_level_control = true;
  std::thread stopper([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return started; });
    th.Cancel("device stopped");
  });
  auto r = ExecFile(th, "loop.star", "print('go')\nwhile True:\n  pass\n", {}, opts);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Starlark computation cancelled: device stopped");
}

TEST(Starlark, StepBudgetEndsRunawayLoops) {
  Thread th;
  th.SetMaxSteps(10000);
  FileOptions opts;
  opts.while_loops = opts.top_level_control = true;
  auto r = ExecFile(th, "loop.star", "def f():\n  n = 0\n  while True:\n    n += 1\nf()\n", {}, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Starlark computation cancelled: too many steps");
  // The count ends past the budget, since the step that crosses it is what stops the run.
  EXPECT_GT(th.Steps(), 10000u);

  Thread ok;
  ok.SetMaxSteps(10000);
  // A 100-element comprehension stays well inside 10000 steps.
  EXPECT_TRUE(ExecFile(ok, "short.star", "x = [i for i in range(100)]\n", {}));
}

// The yield hook runs between steps at its pace, alongside the step budget, and
// a cancellation made while it runs ends the script at once.
TEST(Starlark, YieldHookRunsEveryNSteps) {
  Thread th;
  th.SetMaxSteps(100000);
  int yields = 0;
  th.SetYield(1000, [&yields] { ++yields; });
  FileOptions opts;
  opts.while_loops = opts.top_level_control = true;
  auto r = ExecFile(th, "loop.star", "def f():\n  while True:\n    pass\nf()\n", {}, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Starlark computation cancelled: too many steps");
  // 100000 steps at one yield per 1000 steps gives 100 yields before the budget ends the run.
  EXPECT_EQ(yields, 100);

  Thread stopped;
  stopped.SetYield(1000, [&stopped] { stopped.Cancel("its device went"); });
  auto s = ExecFile(stopped, "loop.star", "def f():\n  while True:\n    pass\nf()\n", {}, opts);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "Starlark computation cancelled: its device went");
  // Cancelling inside the first yield ends the run by step 1000, with the hook's reason in the
  // message.
  EXPECT_LE(stopped.Steps(), 1000u);
}

TEST(Starlark, MemoryBudgetEndsValuesThatGrowWithoutEnd) {
  FileOptions opts;
  // set is needed for the set() case. The loops run inside f, so top-level control is not needed.
  opts.while_loops = opts.set = true;
  struct Case {
    const char* name;
    const char* body;  // of f()
  };
  const Case cases[] = {
      {"list append", "x = []\n  while True:\n    x.append(len(x))"},
      {"list of floats", "x = []\n  while True:\n    x.append(float(len(x)))"},
      {"list extend", "x = []\n  while True:\n    x.extend([1, 2, 3])"},
      {"list +=", "x = []\n  while True:\n    x += (1, 2)"},
      {"list insert", "x = []\n  while True:\n    x.insert(len(x), None)"},
      {"comprehension", "x = [i for i in range(1 << 40)]"},
      {"list of a range", "x = list(range(1 << 40))"},
      {"list repeat", "x = [None] * (1 << 29)"},
      {"nested lists", "x = []\n  while True:\n    x = [x]"},
      {"tuples", "x = []\n  while True:\n    x.append((len(x), None))"},
      {"dict", "d = {}\n  while True:\n    d[len(d)] = None"},
      {"dict comprehension", "d = {i: None for i in range(1 << 40)}"},
      {"set", "s = set()\n  while True:\n    s.add(len(s))"},
      {"string doubling", "s = 'x'\n  while True:\n    s = s + s"},
      {"strings", "x = []\n  while True:\n    x.append(str(len(x)) * 100)"},
      {"bytes repeat", "b = b'x' * (1 << 25)"},
      {"join", "x = 'x' * (1 << 20)\n  y = '-'.join([x] * 64)"},
      {"replace", "x = 'x' * (1 << 20)\n  y = x.replace('x', 'yy' * 16)"},
      {"big ints", "x = []\n  while True:\n    x.append((1 << 500) + len(x))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Thread th;
    // 8 << 20 is 8388608 bytes, the 8 MiB named in the message.
    th.SetMaxMemory(8 << 20);
    // If steps ran out first, the message would be about steps and the EndsWith check would fail.
    th.SetMaxSteps(50'000'000);  // ends the case if the budget does not
    auto r = ExecFile(th, "grow.star", std::string("def f():\n  ") + c.body + "\nf()\n", {}, opts);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Message(), testing::EndsWith("script memory budget of 8 MiB exceeded"));
  }

  // What a call frees is refunded, and every call starts its count afresh.
  Thread th;
  th.SetMaxMemory(8 << 20);
  auto globals = ExecFile(th, "churn.star", R"(
def churn(n):
    total = 0
    for i in range(n):
        x = [j for j in range(100000)]
        d = {j: str(j) for j in range(10000)}
        s = "x" * 1000000
        total += len(x) + len(d) + len(s)
    return total
def grow():
    return [None] * (1 << 21)
)", {});
  ASSERT_TRUE(globals) << globals.error().Message();
  // Each churn iteration builds a 100000-element list, a 10000-entry dict and a 1000000-character
  // string, then drops them. Fifty iterations pass only if freed memory is refunded. grow's list
  // of 2^21 elements must fail each time, and the next churn must still succeed after that
  // failure.
  for (int call = 0; call < 3; ++call) {
    Value n = Value::Int(50);
    // {&n, 1} passes n as a single-element argument span.
    auto r = CallGlobal(th, *globals, "churn", {&n, 1});
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_FALSE(CallGlobal(th, *globals, "grow", {}));
  }
}

TEST(Starlark, FrozenModuleRunsOnManyThreadsAtOnce) {
  Thread init;
  // Runs the top level once on its own Thread. The resulting frozen globals are then called from 8
  // OS threads, each with a new Thread per call.
  auto globals = ExecFile(init, "report.star", R"(
table = {"ifInOctets": 1, "ifOutOctets": 2}
names = sorted(table.keys())
def report(n):
    rows = []
    for i in range(n):
        rows.append({"name": names[i % len(names)], "value": table[names[i % len(names)]] * i})
    return sum_values(rows)
def sum_values(rows):
    total = 0
    for r in rows:
        total += r["value"]
    return total
def mutate():
    names.append("x")
)", {});
  ASSERT_TRUE(globals) << globals.error().Message();
  constexpr int kThreads = 8;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        Thread th;
        auto r = CallGlobal(th, *globals, "report", std::vector<Value>{Value::Int(100)});
        auto m = CallGlobal(th, *globals, "mutate", {});
        // report(100): even i take ifInOctets (1 × i, summing to 2450) and odd i take ifOutOctets
        // (2 × i, summing to 5000), giving 7450. mutate must always fail because names is frozen.
        if (r && Repr(*r) == "7450" && !m && m.error().Message() == "append: cannot append to frozen list") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * 50);
}

TEST(Starlark, HostileInputFailsCleanly) {
  // A syntax error names file, line and column.
  auto syntax = RunScript("x = 1\ny = (2 +\n");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().Message(), "test.star:3:1: got end of file, want primary expression");

  // 100000 nested brackets must be refused by a depth check instead of exhausting the stack.
  auto nested = RunScript("x = " + std::string(100000, '[') + std::string(100000, ']') + "\n");
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().Message().find("nesting too deep"), std::string::npos);

  FileOptions rec;
  // Without this option, f could not call itself.
  rec.recursion = true;
  std::string message;
  // A small stack, as worker threads have, must still end in an error.
  std::thread small([&] {
    auto r = RunScript("def f(n):\n  return f(n + 1)\nf(0)\n", {}, rec);
    message = r ? "" : r.error().Message();
  });
  small.join();
  EXPECT_EQ(message, "maximum recursion depth exceeded");

  // Evaluating str(x) or x == x over a list that contains itself must end in a recursion error
  // rather than overflow the stack.
  auto cyclic = RunScript("def f():\n  x = [1]\n  x.append(x)\n  return str(x), x == x\ny = f()\n");
  ASSERT_FALSE(cyclic);
  EXPECT_NE(cyclic.error().Message().find("maximum recursion"), std::string::npos);
}

TEST(Starlark, ScriptsReachNoFilesOrNetwork) {
  // None of these is a universal built-in, so each fails as undefined.
  for (const char* name : {"open", "exec", "eval", "__import__", "socket", "os", "load_file"}) {
    auto r = RunScript(std::string("x = ") + name + "\n");
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().Message().find("undefined: " + std::string(name)), std::string::npos);
  }
  // This thread has no load hook, so load fails before the path is ever used.
  auto load = RunScript("load('/etc/passwd', 'x')\n");
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().Message(), "load not implemented by this application");
}

TEST(Starlark, BacktraceListsScriptAndBuiltinFrames) {
  auto r = RunScript("def f(x):\n  return len(x)\n\ny = f(1)\n");
  ASSERT_FALSE(r);
  // Columns point at the call's open parenthesis: in "y = f(1)" it is column 6, and in "  return
  // len(x)" it is column 13. The builtin frame has no position.
  EXPECT_EQ(r.error().BacktraceText(),
            "Traceback (most recent call last):\n"
            "  test.star:4:6: in <toplevel>\n"
            "  test.star:2:13: in f\n"
            "  <builtin>: in len\n"
            "Error: len: value of type int has no len");
}

TEST(Starlark, WalkFindsDottedCallsWithOneStringArgument) {
  auto f = Parse("r.star", "x = snmp.get(\"ifTable\")\ndef g():\n  return [gnmi.path('a'), f.g(1), a.b.c('x')]\n");
  ASSERT_TRUE(f);
  std::vector<std::string> found;
  // The callback returns true for every node. The match inside g's body is still found, so the
  // walk reaches function bodies.
  syntax::Walk(**f, [&](const syntax::Node& n) {
    if (n.kind != syntax::Kind::kCall) return true;
    const auto& call = static_cast<const syntax::Call&>(n);
    if (call.fn->kind != syntax::Kind::kDot || call.args.size() != 1) return true;
    const auto& dot = static_cast<const syntax::Dot&>(*call.fn);
    const auto& arg = *call.args[0].value;
    // f.g(1) is skipped because its argument is not a string literal. a.b.c('x') is skipped
    // because its receiver is a dot expression, not a plain identifier.
    if (dot.x->kind == syntax::Kind::kIdent && arg.kind == syntax::Kind::kLiteral &&
        static_cast<const syntax::Literal&>(arg).tok == Tok::kString) {
      found.push_back(static_cast<const syntax::Ident&>(*dot.x).name + "." + dot.name);
    }
    return true;
  });
  EXPECT_EQ(found, (std::vector<std::string>{"snmp.get", "gnmi.path"}));
}

}  // namespace
}  // namespace starlark
