/*
 * Tests Script through an Engine: each script is compiled from text, then run in process mode over
 * a native record or in execute mode to build new records. The tests compare the records and error
 * texts that come back. Builtins added with Engine::Define count calls, cancel a context or signal
 * that a run has begun, so tests can see how often a top level runs and can stop runs from inside
 * or from another thread. Library builds precompiled load targets for the load tests. The last
 * tests check the memory budget against the process's resident memory and run each starlark
 * example parsed from the scripts page.
 */
#include "script/script.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/kit/runtime/context.h"
#include "lib/starlark/parser.h"
#include "lib/starlark/starlark.h"
#include "script/engine.h"
#include "script/testing/fake_bridge.h"

namespace zendor::script {
namespace {

using kit::runtime::Background;
using std::chrono::system_clock;

// A fixed instant that the tests only compare for equality, to see that times pass through
// unchanged.
const system_clock::time_point kScriptCollected = system_clock::time_point(std::chrono::seconds(1700000000));

// Fields built here carry kScriptCollected, so a field the script appends itself stands out by its
// zero time.
record::Field ScriptField(std::string label, record::Value value, bool metric = true) {
  return record::Field{std::move(label), std::move(value), metric, record::OutputEnabled, kScriptCollected};
}

// Maps success to "<no error>", so assertions compare plain strings and a failure prints its
// message.
std::string Text(const kit::errors::Error& err) { return err ? err.Message() : "<no error>"; }

// A builtin that counts its calls, to see how often a top level runs.
starlark::Value Counter(std::atomic<int>& calls) {
  // The lambda holds calls by reference, so the atomic must outlive every script that can still
  // call the builtin.
  return starlark::NewBuiltin("count", [&calls](starlark::Thread&, std::span<const starlark::Value>,
                                                std::span<const starlark::Kwarg>) -> starlark::Result<starlark::Value> {
    return starlark::Value::Int(++calls);
  });
}

// Trace: ifDescr is deleted, so speed moves to position 0 and its label becomes bps. The uint64
// 100 times 1000 leaves as uint64 100000 because the field keeps its unsigned kind. oper is 2, not
// 1, so the record is marked dropped. The appended name field comes last, non-metric and with zero
// time, while the record name and device hash 42 pass through untouched.
TEST(Script, ProcessRenamesConvertsAndDrops) {
  Engine engine;
  auto script = engine.Compile("reports/if.yml", R"(
def process(r, idx):
    r.append("name", r["ifDescr"].value + "/" + idx["ifIndex"])
    r.delete("ifDescr")
    r["speed"].value = r["speed"].value * 1000
    r["speed"].label = "bps"
    if r["oper"].value != 1:
        r.drop()
)");
  ASSERT_TRUE(script) << Text(script.error());
  record::Record rec{42, "interfaces",
                     {ScriptField("ifDescr", std::string("eth0"), false),
                      ScriptField("speed", std::uint64_t{100}), ScriptField("oper", std::int64_t{2})},
                     false, kScriptCollected};
  ASSERT_EQ(Text(script->Process(Background(), rec, {{"ifIndex", "3"}})), "<no error>");
  ASSERT_EQ(rec.Fields.size(), 3u);
  EXPECT_EQ(rec.Fields[0].Label, "bps");
  EXPECT_EQ(rec.Fields[0].Value, record::Value(std::uint64_t{100000}));
  EXPECT_EQ(rec.Fields[0].Time, kScriptCollected);
  EXPECT_EQ(rec.Fields[1].Label, "oper");
  EXPECT_EQ(rec.Fields[1].Value, record::Value(std::int64_t{2}));
  EXPECT_EQ(rec.Fields[2].Label, "name");
  EXPECT_EQ(rec.Fields[2].Value, record::Value(std::string("eth0/3")));
  EXPECT_FALSE(rec.Fields[2].Metric);
  EXPECT_EQ(rec.Fields[2].Time, system_clock::time_point{});
  EXPECT_TRUE(rec.ShouldDrop);
  EXPECT_EQ(rec.Name, "interfaces");
  EXPECT_EQ(rec.DeviceIdHash, 42);
}

// Execute sets each record's name and time and leaves the device hash at 0. The script's n has
// kind kNone, so 0, 1 and 2 leave as uint64.
TEST(Script, ExecuteBuildsRecordsInOrderWithDropMarks) {
  Engine engine;
  auto script = engine.Compile("gen.star", R"(
def execute(report):
    for i in range(3):
        r = report.append()
        r.append("n", i, metric=True)
        r.append("report", report.name)
        if i == 1:
            r.drop()
)");
  ASSERT_TRUE(script) << Text(script.error());
  auto records = script->Execute(Background(), "generated", kScriptCollected);
  ASSERT_TRUE(records) << Text(records.error());
  ASSERT_EQ(records->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = (*records)[i];
    EXPECT_EQ(r.Name, "generated");
    EXPECT_EQ(r.Time, kScriptCollected);
    EXPECT_EQ(r.DeviceIdHash, 0);
    EXPECT_EQ(r.ShouldDrop, i == 1);
    ASSERT_EQ(r.Fields.size(), 2u);
    EXPECT_EQ(r.Fields[0].Value, record::Value(std::uint64_t{i}));
    EXPECT_TRUE(r.Fields[0].Metric);
    EXPECT_EQ(r.Fields[1].Value, record::Value(std::string("generated")));
  }
}

// Both scripts come from one text, so count() at top level runs once between them. Each Script
// keeps its own metric state: a's first delta on 10 yields None and nothing is appended, and its
// second on 15 yields 5. b's first call on 15 again yields None, so its run is empty.
TEST(Script, SameTextCompilesOnceAndKeepsSeparateMetricState) {
  std::atomic<int> runs{0};
  Engine engine;
  engine.Define("count", Counter(runs));
  const char* code = R"(
load("zendor", "metric")
top = count()
def execute(report):
    v = metric("in", "delta")(int(report.name))
    if v != None:
        report.append().append("d", v)
)";
  auto a = engine.Compile("a.yml", code);
  auto b = engine.Compile("b.yml", code);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(a->Has("top"));
  EXPECT_FALSE(a->Has("process"));

  // Returns an empty list after recording a failure, so the assertions that follow still run.
  auto run = [](Script& s, const char* value) {
    auto records = s.Execute(Background(), value, kScriptCollected);
    EXPECT_TRUE(records) << Text(records.error());
    return records ? *records : std::vector<record::Record>{};
  };
  EXPECT_TRUE(run(*a, "10").empty());
  auto second = run(*a, "15");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Fields[0].Value, record::Value(std::uint64_t{5}));
  EXPECT_TRUE(run(*b, "15").empty()) << "b shares a's counter";
}

// Compiles each file on its own, with a name filter that admits only count as a name from outside
// the file. A file that fails to compile is reported and left out of the library.
Engine::Library Library(std::initializer_list<std::pair<const char*, const char*>> files) {
  Engine::Library library;
  for (const auto& [name, code] : files) {
    auto program = starlark::Compile(name, code, [](std::string_view n) { return n == "count"; });
    EXPECT_TRUE(program) << program.error().Message();
    if (program) library[name] = *program;
  }
  return library;
}

TEST(Script, LoadResolvesLibrariesTheBuiltinModuleAndStandardNames) {
  std::atomic<int> runs{0};
  // util.star itself loads a standard library file and calls count at its top level. a and b both
  // load it, yet count must run once, and f reaches the json encoder only through enc.
  Engine engine(Library({{"util.star", "load('encoding/json.star', 'json')\nloaded = count()\ndef enc(v):\n    return json.encode(v)\n"}}));
  engine.Define("count", Counter(runs));
  // The library was compiled before count was defined; predeclared names
  // reach it when it runs.
  auto a = engine.Compile("a.star", "load('util.star', 'enc')\nload('zendor', 'device')\ndef f():\n    return enc({'a': [1]})\n");
  auto b = engine.Compile("b.star", "load('util.star', 'loaded')\n");
  ASSERT_TRUE(a) << Text(a.error());
  ASSERT_TRUE(b) << Text(b.error());
  EXPECT_EQ(runs.load(), 1) << "a library runs once for all that load it";
  auto out = a->Invoke(Background(), "f", {});
  ASSERT_TRUE(out) << Text(out.error());
  EXPECT_EQ(starlark::Repr(*out), R"("{\"a\":[1]}")");

  // Each bad load must fail at compile time with a message that contains the given text: a
  // suffixed name for the built-in module, an absent member of that module, and a network request
  // at top level.
  struct Case {
    const char* code;
    const char* error;
  } failures[] = {
      {"load('zendor.star', 'device')\n", R"(invalid script: cannot load zendor.star: invalid module "zendor.star")"},
      {"load('zendor', 'nothing')\n", "nothing"},
      {"load('http.star', 'http')\nx = http.get('http://127.0.0.1/')\n", "scripts may not make network requests"},
  };
  for (const auto& c : failures) {
    auto failed = engine.Compile("bad.star", c.code);
    ASSERT_FALSE(failed) << c.code;
    EXPECT_NE(Text(failed.error()).find(c.error), std::string::npos) << Text(failed.error());
  }
}

// A cycle is reported with its whole load path, from the first file back to itself, including a
// file that loads itself.
TEST(Script, LoadCycleAmongLibrariesIsAnErrorNamingIt) {
  Engine engine(Library({{"a.star", "load('b.star', 'b')\na = 1\n"},
                         {"b.star", "load('c.star', 'c')\nb = 1\n"},
                         {"c.star", "load('a.star', 'a')\nc = 1\n"},
                         {"self.star", "load('self.star', 's')\nt = 1\n"}}));
  auto cycle = engine.Compile("r.star", "load('a.star', 'a')\n");
  ASSERT_FALSE(cycle);
  EXPECT_NE(Text(cycle.error()).find("cycle in load graph: a.star -> b.star -> c.star -> a.star"), std::string::npos)
      << Text(cycle.error());
  auto self = engine.Compile("r.star", "load('self.star', 's')\n");
  ASSERT_FALSE(self);
  EXPECT_NE(Text(self.error()).find("cycle in load graph: self.star -> self.star"), std::string::npos)
      << Text(self.error());
}

// Errors raised at top level carry the "invalid script: " prefix. Errors raised in a call start
// with the innermost frame: "<builtin>" for fail, or the file position of a failing operator. A
// global that is not a function counts as missing.
TEST(Script, ErrorsNameWhereTheyHappened) {
  Engine engine;
  auto top = engine.Compile("top.star", "load('zendor', 'device')\nd = device()\n");
  ASSERT_FALSE(top);
  EXPECT_EQ(Text(top.error()), "invalid script: device: thread local `bridge` missing");
  auto syntax = engine.Compile("syntax.star", "def f(:\n");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(Text(syntax.error()).rfind("invalid script: syntax.star:1:7: ", 0), 0u) << Text(syntax.error());

  auto script = engine.Compile("reports/a.yml", R"(
g = [1]
def process(r, idx):
    fail("boom")
def add(x):
    return "n" + x
def grow():
    g.append(2)
execute = 3
)");
  ASSERT_TRUE(script) << Text(script.error());
  record::Record rec;
  EXPECT_EQ(Text(script->Process(Background(), rec, {})), "<builtin>: fail: boom");
  starlark::Value one = starlark::Value::Int(1);
  auto added = script->Invoke(Background(), "add", {&one, 1});
  ASSERT_FALSE(added);
  EXPECT_EQ(Text(added.error()), "reports/a.yml:6:16: unknown binary op: string + int");
  auto grown = script->Invoke(Background(), "grow", {});
  ASSERT_FALSE(grown) << "module globals are frozen";
  EXPECT_NE(Text(grown.error()).find("frozen"), std::string::npos) << Text(grown.error());

  EXPECT_EQ(Text(script->Execute(Background(), "r", kScriptCollected).error()), "script missing 'execute' function");
  EXPECT_EQ(Text(script->Invoke(Background(), "nothing", {}).error()), "script missing 'nothing' function");
  auto bare = engine.Compile("bare.star", "x = 1\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(Text(bare->Process(Background(), rec, {})), "script missing 'process' function");
}

TEST(Script, EndingTheContextStopsARunningScript) {
  Engine engine;
  auto [ctx, cancel] = kit::runtime::WithCancel(Background());
  // The script ends its own context, then loops far longer than a test may run.
  engine.Define("stop", starlark::NewBuiltin("stop", [cancel = cancel](starlark::Thread&, std::span<const starlark::Value>,
                                                                      std::span<const starlark::Kwarg>) -> starlark::Result<starlark::Value> {
    cancel();
    return starlark::Value::None();
  }));
  auto script = engine.Compile("loop.star", "def process(r, idx):\n    stop()\n    for i in range(1 << 60):\n        pass\n");
  ASSERT_TRUE(script);
  record::Record rec;
  std::string stopped = Text(script->Process(ctx, rec, {}));
  EXPECT_EQ(stopped.rfind("loop.star:", 0), 0u) << stopped;
  EXPECT_TRUE(stopped.ends_with(": Starlark computation cancelled: loop.star stopped: context canceled")) << stopped;
  // The second Process runs under the already-ended ctx, so its fresh cancel registration fires
  // before any work is done.
  EXPECT_NE(Text(script->Process(ctx, rec, {})).find("cancelled"), std::string::npos)
      << "a run under an ended context is cancelled at once";
}

// A run cancelled from another thread, as a suspended report's run is, leaves
// the script whole: its next run under a live context succeeds.
TEST(Script, ACancelledRunDoesNotPoisonTheNextRun) {
  Engine engine;
  std::promise<void> started;
  std::atomic<bool> once = false;
  engine.Define("started", starlark::NewBuiltin("started", [&](starlark::Thread&, std::span<const starlark::Value>,
                                                             std::span<const starlark::Kwarg>) -> starlark::Result<starlark::Value> {
    // once keeps the promise from being set twice, since the later run under Background calls
    // started again.
    if (!once.exchange(true)) started.set_value();
    return starlark::Value::None();
  }));
  auto script = engine.Compile("spin.star", R"(
def process(r, idx):
    started()
    if idx.get("spin"):
        for i in range(1 << 60):
            pass
    r.append("ran", 1)
)");
  ASSERT_TRUE(script);
  auto [ctx, cancel] = kit::runtime::WithCancel(Background());
  record::Record rec;
  // The run has a thread of its own. The main thread waits on started, so cancel() lands while the
  // script loops rather than before process begins.
  auto run = std::async(std::launch::async, [&, ctx = ctx] { return Text(script->Process(ctx, rec, {{"spin", "yes"}})); });
  ASSERT_EQ(started.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  cancel();
  ASSERT_EQ(run.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "the run did not stop";
  EXPECT_TRUE(run.get().ends_with("Starlark computation cancelled: spin.star stopped: context canceled"));

  record::Record next;
  ASSERT_EQ(Text(script->Process(Background(), next, {})), "<no error>");
  ASSERT_EQ(next.Fields.size(), 1u);
  EXPECT_EQ(next.Fields[0].Label, "ran");
}

// The process's resident bytes now, and the most it ever held.
int64_t ResidentBytes() {
  // The second number in /proc/self/statm is the count of resident pages, scaled here by the page
  // size.
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}
[[maybe_unused]] int64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is counted in kilobytes on Linux, hence the factor of 1024.
  return int64_t{usage.ru_maxrss} * 1024;
}

// A script that grows a value past the budget fails its own run there,
// while another report's script keeps running beside it, and the process holds
// no more than the budget for it. The script stops at about twice what the
// budget holds, so that the test ends however slow the build: a run that
// succeeds is the budget's fault.
TEST(Script, AScriptPastItsMemoryBudgetFailsAloneAndBounded) {
  Engine engine;
  auto runaway = engine.Compile("grow.star", R"(
def execute(report):
    rows = []
    for i in range(1 << 23):
        rows.append(str(i))
)");
  auto steady = engine.Compile("steady.star", R"(
def execute(report):
    report.append().append("n", 1)
)");
  ASSERT_TRUE(runaway && steady);
  [[maybe_unused]] int64_t before = ResidentBytes();
  auto run = std::async(std::launch::async,
                        [&] { return runaway->Execute(Background(), "grow", kScriptCollected); });
  int steady_runs = 0;
  // A zero wait polls without blocking, so steady keeps running on this thread for as long as
  // runaway grows on the other.
  while (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    auto records = steady->Execute(Background(), "steady", kScriptCollected);
    ASSERT_TRUE(records) << Text(records.error());
    ASSERT_EQ(records->size(), 1u);
    ++steady_runs;
  }
  auto grown = run.get();
  ASSERT_FALSE(grown);
  EXPECT_THAT(grown.error().Message(), testing::EndsWith("script memory budget of 256 MiB exceeded"));
  EXPECT_GT(steady_runs, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(ZENDOR_SANITIZE_THREAD)
  // The sanitizers' shadow memory, redzones and quarantine hold several times what the values
  // take.
  EXPECT_LT(PeakResidentBytes() - before, static_cast<int64_t>(kScriptMemoryBudget) + (64 << 20));
#endif
  auto again = runaway->Execute(Background(), "grow", kScriptCollected);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().Message(), testing::EndsWith("script memory budget of 256 MiB exceeded"))
      << "the next run fails the same way, from a fresh count";
}

// Fenced blocks of the scripts page whose info text starts with "starlark":
// the rest of the info text is the mode the example runs in.
struct DocExample {
  std::string mode;
  std::string code;
  int line = 0;
};
// A fence line closes whatever block is open. Otherwise a fence starting with ```starlark opens an
// example, and any other fence opens a block whose lines are skipped. The pointer into examples is
// used only until its block closes, and emplace_back happens only while no example is open, so the
// pointer never outlives a reallocation.
std::vector<DocExample> ScriptExamples(std::istream& markdown) {
  std::vector<DocExample> examples;
  std::string line;
  DocExample* open = nullptr;
  bool in_other_block = false;
  for (int number = 1; std::getline(markdown, line); ++number) {
    if (line.starts_with("```")) {
      if (open != nullptr) {
        open = nullptr;
      } else if (in_other_block) {
        in_other_block = false;
      } else if (line.starts_with("```starlark")) {
        // 11 is the length of "```starlark". Example: "```starlark process" gives mode "process"
        // once leading spaces are cut.
        std::string mode = line.substr(11);
        mode.erase(0, mode.find_first_not_of(' '));
        open = &examples.emplace_back(DocExample{mode, "", number});
      } else {
        in_other_block = true;
      }
      continue;
    }
    if (open != nullptr) open->code += line + "\n";
  }
  return examples;
}

// Every script example of the scripts page runs as the page says it does.
TEST(Script, EveryExampleOfTheScriptsPageRuns) {
  std::ifstream page(SCRIPTS_DOC);
  ASSERT_TRUE(page) << SCRIPTS_DOC;
  auto examples = ScriptExamples(page);
  ASSERT_FALSE(examples.empty());
  Engine engine;
  FakeBridge bridge;
  bridge.device.Name = "router1";
  for (const DocExample& example : examples) {
    SCOPED_TRACE("example at line " + std::to_string(example.line));
    auto script = engine.Compile("scripts.md", example.code);
    ASSERT_TRUE(script) << Text(script.error());
    script->Bind(&bridge);
    if (example.mode == "process") {
      record::Record rec{1, "interfaces",
                         {ScriptField("ifDescr", std::string("eth0"), false),
                          ScriptField("uptime", std::uint64_t{360000})},
                         false, kScriptCollected};
      EXPECT_EQ(Text(script->Process(Background(), rec, {{"ifIndex", "3"}})), "<no error>");
      EXPECT_FALSE(rec.Fields.empty());
    } else if (example.mode == "execute") {
      auto records = script->Execute(Background(), "generated", kScriptCollected);
      ASSERT_TRUE(records) << Text(records.error());
      EXPECT_FALSE(records->empty());
    } else {
      ADD_FAILURE() << "a starlark block is marked neither process nor execute: " << example.mode;
    }
  }
}

}  // namespace
}  // namespace zendor::script
