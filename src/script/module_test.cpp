/*
 * Exercises the builtin module through Engine-compiled scripts bound to a FakeBridge. The fixture
 * wraps a body into def f(arg) loading every member, binds the bridge, and turns each call into
 * its repr or an error string. Cases cover the bridge readers, argument and missing-local errors,
 * delta and rate arithmetic driven by a manual clock, metric use inside process(), and log output.
 */
#include "script/module.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/starlark/starlark.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "script/engine.h"
#include "script/testing/fake_bridge.h"

namespace zendor::script {
namespace {

using kit::runtime::Background;

// A script of one function f(arg) over the whole builtin module.
class ModuleTest : public ::testing::Test {
 protected:
  // Each call compiles anew and replaces script_, so the new Script starts with a fresh metric
  // table.
  void Compile(const std::string& body) {
    auto script = engine_.Compile("m.star",
                                  "load('zendor', 'device', 'metric', 'source', 'system', 'log', 'convert')\n"
                                  "def f(arg):\n" + body);
    ASSERT_TRUE(script) << script.error().Message();
    script_.emplace(std::move(*script));
    // Binding supplies the bridge local that device, system and the source functions need when f
    // runs.
    script_->Bind(&bridge_);
  }

  // The result's repr, or "error: <text>".
  std::string Call(starlark::Value arg = starlark::Value::None()) {
    auto out = script_->Invoke(Background(), "f", {&arg, 1});
    return out ? starlark::Repr(*out) : "error: " + out.error().Message();
  }

  // Declared before engine_, so the clock is built first and destroyed last, as the engine's
  // metrics need.
  kit::runtime::ManualClock clock_;
  Engine engine_{{}, clock_};
  FakeBridge bridge_;
  // Declared after bridge_, so the Script holding a borrowed bridge pointer is destroyed before
  // the bridge.
  std::optional<Script> script_;
};

TEST_F(ModuleTest, BridgeMembersReachTheDevice) {
  bridge_.emit_lookup = [](scriptvalue::ScriptValueBuilder& out) {
    out.BeginDict();
    out.Key("1.3.6.1.2.1.1.2.0");
    out.Oid("1.3.6.1.4.1.9");
    out.Key("big");
    // A value below -2^64 shows that integers beyond 64 bits reach the script whole.
    out.BigInt("-18446744073709551617");
    out.EndDict();
  };
  bridge_.emit_select = [](scriptvalue::ScriptValueBuilder& out) {
    out.BeginList();
    out.BeginStruct("leaf");
    out.Key("value");
    out.Uint(7);
    out.Key("collection_time");
    // The collection time stays a plain string here; it is parsed only when the struct is fed to a
    // metric.
    out.String("2024-01-02T03:04:05.5Z");
    out.EndStruct();
    out.EndList();
  };
  bridge_.emit_polling = [](scriptvalue::ScriptValueBuilder& out) {
    out.BeginDict();
    out.Key("1.3.6.1.2.1.2.2");
    out.BeginDict();
    out.Key("duration");
    out.Float(0.5);
    out.EndDict();
    out.EndDict();
  };
  Compile("    return (device().config.name, source.lookup('1.3.6.1.2.1.1'), source.select('/a/b', with_collection_time=True),\n"
          "            source.polling_metrics('ignored'), system(), source.select(path='/c'))\n");
  EXPECT_EQ(Call(),
            R"(("edge-1", {"1.3.6.1.2.1.1.2.0": 1.3.6.1.4.1.9, "big": -18446744073709551617}, )"
            R"([leaf(collection_time = "2024-01-02T03:04:05.5Z", value = 7)], {"1.3.6.1.2.1.2.2": {"duration": 0.5}}, )"
            R"(system(), [leaf(collection_time = "2024-01-02T03:04:05.5Z", value = 7)]))");
  EXPECT_EQ(bridge_.last_oid, "1.3.6.1.2.1.1");
  // The later select(path='/c') overwrote what the first select recorded, so the fake holds that
  // path and a false flag.
  EXPECT_EQ(bridge_.last_path, "/c");
  EXPECT_FALSE(bridge_.last_with_time);
}

TEST_F(ModuleTest, ArgumentErrorsAndMissingThreadLocals) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"source.lookup()", "error: <builtin>: lookup: got 0 arguments, want 1"},
      {"source.lookup(oid='1')", "error: <builtin>: lookup: unexpected keyword arguments"},
      {"source.select(1)", "error: <builtin>: select: unpacking args for Select: for parameter path: got int, want string"},
      {"source.select('/a', with_collection_time=1)",
       "error: <builtin>: select: unpacking args for Select: for parameter with_collection_time: got int, want bool"},
      {"source.polling_metrics('a', 'b')", "error: <builtin>: polling_metrics: got 2 arguments, want at most 1"},
      {"metric('m', 'gauge')", "error: <builtin>: metric: invalid metric kind: gauge"},
      {"metric('m')", "error: <builtin>: metric: missing argument for kind"},
      {"convert('x', 'mac')", "error: <builtin>: convert: unknown convert target mac"},
      {"convert('10.0.0.1', 'ipaddress', parse=True)", "10.0.0.1"},
      {"convert(' a\\x01 ', 'string', strip=True)", R"(" a ")"},
      {"convert([1, 2], 'bytes')", R"(b"\x01\x02")"},
  };
  for (const auto& c : cases) {
    // Each case compiles its own script; the expected text carries the "<builtin>" position and
    // the builtin's name.
    auto script = engine_.Compile("m.star", std::string("load('zendor', 'metric', 'source', 'convert')\ndef f():\n    return ") + c.expr + "\n");
    ASSERT_TRUE(script) << c.expr;
    script->Bind(&bridge_);
    auto out = script->Invoke(Background(), "f", {});
    EXPECT_EQ(out ? starlark::Repr(*out) : "error: " + out.error().Message(), c.want) << c.expr;
  }

  // Load threads have no bridge and no metric table.
  struct TopLevel {
    const char* call;
    const char* want;
  } top[] = {
      {"device()", "device: thread local `bridge` missing"},
      {"system()", "system: thread local `bridge` missing"},
      {"source.lookup('1')", "lookup: thread local `bridge` missing for lookup"},
      {"source.select('/a')", "select: thread local `bridge` missing for select"},
      {"source.polling_metrics()", "polling_metrics: thread local `bridge` missing for polling_metrics"},
      {"metric('m', 'delta')", "metric: thread local `metrics` missing"},
  };
  for (const auto& t : top) {
    auto script = engine_.Compile("top.star", std::string("load('zendor', 'device', 'system', 'metric', 'source')\nx = ") + t.call + "\n");
    // These calls run at top level on a load thread during Compile, which has neither local, so
    // Compile fails and the error gains the "invalid script: " prefix.
    ASSERT_FALSE(script) << t.call;
    EXPECT_EQ(script.error().Message(), std::string("invalid script: ") + t.want);
  }
  // Nor does a script whose report bound none.
  auto unbound = engine_.Compile("u.star", "load('zendor', 'device')\ndef f():\n    return device()\n");
  ASSERT_TRUE(unbound);
  // A Script that was never bound runs f with no bridge local, so the failure appears at Invoke
  // instead of Compile.
  EXPECT_EQ(unbound->Invoke(Background(), "f", {}).error().Message(),
            "<builtin>: device: thread local `bridge` missing");
}

TEST_F(ModuleTest, DeltaWrapsAndRateDividesByCollectionTime) {
  Compile("    return metric('in', 'delta')(arg)\n");
  std::vector<std::string> deltas;
  for (int v : {10, 15, 12}) deltas.push_back(Call(starlark::Value::Int(v)));
  // 10 is stored and gives None, 15 gives 5, and 12 wraps: 12 - 15 modulo 2^64 =
  // 18446744073709551613.
  EXPECT_EQ(deltas, (std::vector<std::string>{"None", "5", "18446744073709551613"}));
  // -4 counts as 0, so 0 - 12 modulo 2^64 = 18446744073709551604.
  EXPECT_EQ(Call(starlark::Value::Int(-4)), "18446744073709551604") << "a negative number counts as 0";

  // A new text means a new Script and a new metric table, so the rate under the same name starts
  // empty.
  Compile("    return metric('in', 'rate')(struct_of(arg))\n"
          "def struct_of(a):\n    return source.select(a)\n");
  std::string when;
  int value = 0;
  bridge_.emit_select = [&](scriptvalue::ScriptValueBuilder& out) {
    out.BeginStruct("leaf");
    out.Key("value");
    out.Int(value);
    out.Key("collection_time");
    out.String(when);
    out.EndStruct();
  };
  auto rate = [&](std::string at, int v) {
    when = std::move(at);
    value = v;
    return Call(starlark::Value::String("/p"));
  };
  EXPECT_EQ(rate("2024-01-02T03:04:00Z", 100), "None");
  // Stored 100 at :00, now 600 at :10: 500 / 10 s = 50.0.
  EXPECT_EQ(rate("2024-01-02T03:04:10.000000000Z", 600), "50.0");
  // 900 is not stored here, so the next reading is still measured against 600 at :10.
  EXPECT_EQ(rate("2024-01-02T03:04:10Z", 900), "None") << "the same time keeps the state";
  // 850 - 600 = 250 over 2.5 s gives 100.0.
  EXPECT_EQ(rate("2024-01-02T03:04:12.5+00:00", 850), "100.0");
  // A string that does not match the layout fails with the parser's own text after the
  // collection-time prefix.
  EXPECT_EQ(rate("yesterday", 1),
            "error: m.star:3:32: parsing collection time string; s=yesterday: parsing time \"yesterday\" as "
            "\"2006-01-02T15:04:05Z07:00\": cannot parse \"yesterday\" as \"2006\"");

  // A plain integer is measured at the moment of the call; a kind switch starts again.
  Compile("    return metric('x', 'rate')(arg)\n");
  // The first reading is stored with the manual clock's current time.
  EXPECT_EQ(Call(starlark::Value::Int(0)), "None");
  clock_.Advance(std::chrono::seconds(4));
  // 10 - 0 over the 4 s the clock moved gives 2.5.
  EXPECT_EQ(Call(starlark::Value::Int(10)), "2.5");
  Compile("    return metric('x', 'delta')(arg)\n");
  // Compile made a new Script with its own metric table, so this first reading of 'x' gives None.
  EXPECT_EQ(Call(starlark::Value::Int(10)), "None");
}

TEST_F(ModuleTest, MetricArgumentsAndTheirErrors) {
  Compile("    return (type(metric('d', 'delta')), bool(metric('d', 'delta')), str(metric('r', 'rate')),\n"
          "            metric('d', 'delta')(5))\n");
  // type and str both give "Delta" because Rate keeps Delta's names, bool gives False because
  // Truth is false, and the first call with 5 only stores it.
  EXPECT_EQ(Call(), R"(("Delta", False, "Delta", None))");
  struct Case {
    const char* call;
    const char* want;
  } cases[] = {
      {"m('x')", "unexpected type string for metric value"},
      {"m()", "delta: got 0 arguments, want 1"},
      {"m(1, 2)", "delta: got 2 arguments, want 1"},
      {"m(v=1)", "delta: unexpected keyword arguments"},
      {"{m: 1}", "Delta is not hashable"},
  };
  for (const auto& c : cases) {
    auto script = engine_.Compile("a.star", std::string("load('zendor', 'metric')\ndef f():\n    m = metric('d', 'delta')\n    return ") + c.call + "\n");
    ASSERT_TRUE(script);
    auto out = script->Invoke(Background(), "f", {});
    ASSERT_FALSE(out) << c.call;
    // Only the ending is compared, since the message starts with a script position.
    EXPECT_TRUE(out.error().Message().ends_with(c.want)) << out.error().Message();
  }
  // Fields give their value and collection time; structs need both attributes.
  bridge_.emit_select = [](scriptvalue::ScriptValueBuilder& out) {
    out.BeginStruct("leaf");
    out.Key("value");
    out.String("7");
    out.EndStruct();
  };
  auto in_process = engine_.Compile("p.star", R"(
load('zendor', 'metric', 'source')
def process(r, idx):
    v = metric("r", "rate")(r["n"])
    if v != None:
        r.append("rate", v)
    if idx["bad"] == "field":
        metric("d", "delta")(r["s"])
    if idx["bad"] == "struct":
        metric("d", "delta")(source.select("/x"))
)");
  ASSERT_TRUE(in_process) << in_process.error().Message();
  in_process->Bind(&bridge_);
  auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(100));
  auto run = [&](std::int64_t n, std::chrono::seconds later, std::string bad = "") {
    // Field n carries the integer with collection time t0 + later; field s holds a string, used to
    // provoke the field type error.
    record::Record rec{0, "m", {{"n", n, true, {}, t0 + later}, {"s", std::string("x"), false, {}, t0}}, false, {}};
    auto err = in_process->Process(Background(), rec, {{"bad", bad}});
    if (err) return err.Message();
    if (rec.Fields.back().Label != "rate") return std::string("none");
    return fmt::format("{}", std::get<double>(rec.Fields.back().Value));
  };
  // The first reading of "r" is only stored, so nothing is appended.
  EXPECT_EQ(run(0, std::chrono::seconds(0)), "none");
  // 100 - 0 over 5 s gives 20.
  EXPECT_EQ(run(100, std::chrono::seconds(5)), "20");
  // The rate call runs first (200 - 100 over 5 s); then the delta on the string field fails and
  // Process returns that error.
  EXPECT_EQ(run(200, std::chrono::seconds(10), "field"), "p.star:8:29: field value is not an integer; type=string");
  // The struct has value but no collection_time, so the attribute lookup fails before value's
  // string type is checked.
  EXPECT_EQ(run(300, std::chrono::seconds(15), "struct"),
            "p.star:10:29: getting collection_time attribute: leaf struct has no .collection_time attribute");
}

TEST_F(ModuleTest, LogWritesTheTupleOfItsArgumentsAtInfo) {
  auto writer = std::make_shared<logger::CaptureWriter>();
  // Routes process logging to the capture writer so the entry can be read back.
  logger::SetUpProcessLogger(writer);
  Compile("    return log('up', 3, key='ignored')\n");
  EXPECT_EQ(Call(), "None");
  auto entry = writer->Only();
  // The keyword argument is absent from the logged tuple.
  EXPECT_EQ(entry["m"], R"(("up", 3))");
  EXPECT_EQ(entry["l"], "info");
}

}  // namespace
}  // namespace zendor::script
