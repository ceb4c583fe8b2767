#include "script/script.h"

#include <atomic>

#include <gtest/gtest.h>

#include "lib/kit/runtime/context.h"
#include "lib/starlark/parser.h"
#include "lib/starlark/starlark.h"
#include "script/engine.h"
#include "script/fake_bridge_test.h"

namespace zendor::script {
namespace {

using kit::runtime::Background;
using std::chrono::system_clock;

const system_clock::time_point kCollected = system_clock::time_point(std::chrono::seconds(1700000000));

record::Field F(std::string label, record::Value value, bool metric = true) {
  return record::Field{std::move(label), std::move(value), metric, record::OutputEnabled, kCollected};
}

std::string Text(const kit::errors::Error& err) { return err ? err.Message() : "<no error>"; }

// A builtin that counts its calls, to see how often a top level runs.
starlark::Value Counter(std::atomic<int>& calls) {
  return starlark::NewBuiltin("count", [&calls](starlark::Thread&, std::span<const starlark::Value>,
                                                std::span<const starlark::Kwarg>) -> starlark::Result<starlark::Value> {
    return starlark::Value::Int(++calls);
  });
}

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
  record::Record rec{42, "interfaces", {F("ifDescr", std::string("eth0"), false), F("speed", std::uint64_t{100}), F("oper", std::int64_t{2})}, false, kCollected};
  ASSERT_EQ(Text(script->Process(Background(), rec, {{"ifIndex", "3"}})), "<no error>");
  ASSERT_EQ(rec.Fields.size(), 3u);
  EXPECT_EQ(rec.Fields[0].Label, "bps");
  EXPECT_EQ(rec.Fields[0].Value, record::Value(std::uint64_t{100000}));
  EXPECT_EQ(rec.Fields[0].Time, kCollected);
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
  auto records = script->Execute(Background(), "generated", kCollected);
  ASSERT_TRUE(records) << Text(records.error());
  ASSERT_EQ(records->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = (*records)[i];
    EXPECT_EQ(r.Name, "generated");
    EXPECT_EQ(r.Time, kCollected);
    EXPECT_EQ(r.DeviceIdHash, 0);
    EXPECT_EQ(r.ShouldDrop, i == 1);
    ASSERT_EQ(r.Fields.size(), 2u);
    EXPECT_EQ(r.Fields[0].Value, record::Value(std::uint64_t{i}));
    EXPECT_TRUE(r.Fields[0].Metric);
    EXPECT_EQ(r.Fields[1].Value, record::Value(std::string("generated")));
  }
}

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

  auto run = [](Script& s, const char* value) {
    auto records = s.Execute(Background(), value, kCollected);
    EXPECT_TRUE(records) << Text(records.error());
    return records ? *records : std::vector<record::Record>{};
  };
  EXPECT_TRUE(run(*a, "10").empty());
  auto second = run(*a, "15");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Fields[0].Value, record::Value(std::uint64_t{5}));
  EXPECT_TRUE(run(*b, "15").empty()) << "b shares a's counter";
}

}  // namespace
}  // namespace zendor::script
