/*
 * Tests the script value types through a compiled script bound to the fake bridge. Evaluate runs a
 * function over a record imported from a native one and returns the result's repr or the error
 * text; it covers attributes, methods and their errors. Export runs a process function over a
 * one-field record and renders the exported field's kind and value; it covers how each native kind
 * crosses into the script and back. The final test drives Import and Export directly.
 */
#include "script/values.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/context.h"
#include "lib/starlark/starlark.h"
#include "script/engine.h"
#include "script/testing/fake_bridge.h"

namespace zendor::script {
namespace {

using kit::runtime::Background;
using starlark::Value;
using std::chrono::system_clock;
using namespace std::string_literals;

// The collection time given to every native field. Its RFC 3339 text, with the 250 ms shown as
// .25, is what the field time case expects.
const system_clock::time_point kCollected =
    system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(250));

// Builds a native field with output on and the shared collection time. Metric defaults to true, so
// a field is a metric unless told otherwise.
record::Field F(std::string label, record::Value value, bool metric = true) {
  return record::Field{std::move(label), std::move(value), metric, record::OutputEnabled, kCollected};
}

// Runs `f(r, rep)` with body before `return expr`: r holds a=78 (signed
// metric) and b="x" (dimension), rep is a report named "rep". Gives the
// result's repr or the error text.
std::string Evaluate(const std::string& body, const std::string& expr) {
  Engine engine;
  std::string code = "load('zendor', 'device', 'convert')\ndef f(r, rep):\n    dev = device()\n";
  if (!body.empty()) code += "    " + body + "\n";
  code += "    return " + expr + "\n";
  auto script = engine.Compile("t.star", code);
  if (!script) return "compile: " + script.error().Message();
  FakeBridge bridge;
  script->Bind(&bridge);
  // The raw objects are adopted into args right away, and args holds them for the call.
  auto* r = new Record();
  auto* rep = new Report();
  rep->name = "rep";
  Value args[2] = {Value::Adopt(r), Value::Adopt(rep)};
  // a is a signed metric 78 and b a dimension string, matching what the cases read.
  record::Record native{0, "m", {F("a", std::int64_t{78}), F("b", std::string("x"), false)}, false, {}};
  // Import failures are prefixed so they cannot be mistaken for script errors.
  if (auto err = r->Import(native)) return "import: " + err.Message();
  // Calls f with the record and the report as its two arguments.
  auto out = script->Invoke(Background(), "f", args);
  if (!out) return "error: " + out.error().Message();
  return starlark::Repr(*out);
}

TEST(Values, AttributesMethodsAndTheirErrors) {
  struct Case {
    std::string body, expr, want;
  } cases[] = {
      {"", R"(r["a"].label)", R"("a")"},
      {"", R"((r["a"].value, r["a"].metric, r["b"].metric))", "(78, True, False)"},
      {"", R"(r["a"].time)", R"("2023-11-14T22:13:20.25Z")"},
      {"", R"(dir(r["a"]))", R"(["label", "metric", "value"])"},
      {"", R"((type(r["a"]), str(r["a"]), bool(r["a"])))", R"(("Field", "Field", False))"},
      {R"(r["a"].value = [1]; r["a"].metric = False)", R"((r["a"].value, r["a"].metric))", "([1], False)"},
      {R"(r["a"].label = "c")", R"(("a" in r, "c" in r, r["a"].label))", R"((True, False, "c"))"},
      {R"(r["a"].label = 1)", "0", "error: t.star:4:11: invalid field label: int"},
      {R"(r["a"].metric = 1)", "0", "error: t.star:4:11: invalid field metric: int"},
      {"", R"({r["a"]: 1})", "error: t.star:4:13: Field is not hashable"},
      {"", R"(r["a"].nope)", "error: t.star:4:18: Field has no .nope field or method"},

      {"", "dir(r)", R"(["append", "delete", "drop"])"},
      {"", "(type(r), str(r), bool(r))", R"(("Record", "Record", False))"},
      {"", R"(("a" in r, "zz" in r))", "(True, False)"},
      {"", "1 in r", "error: t.star:4:14: invalid key type: int"},
      {"", "r[1]", "error: t.star:4:13: invalid key type: int"},
      {"", R"(r["zz"])", R"(error: t.star:4:13: key "zz" not in Record)"},
      {"", "{r: 1}", "error: t.star:4:13: Record is not hashable"},
      {"", R"(r.append("x"))", "error: <builtin>: append: append requires 2 arguments"},
      {"", "r.append(1, 2)", "error: <builtin>: append: invalid label argument"},
      {"", R"(r.append("x", 1, 2, metric=1).metric)", "False"},
      {"", R"(r.append("x", 1, metric=True).metric)", "True"},
      {"", R"(r.append("a", 5).time)", R"("0001-01-01T00:00:00Z")"},
      {"", R"(r.delete("zz"))", "None"},
      {"", "r.delete()", "error: <builtin>: delete: delete requires 1 argument"},
      {"", "r.delete(1)", "error: <builtin>: delete: invalid label argument"},
      {"", R"((r.delete("a").label, "a" in r, "b" in r))", R"(("a", False, True))"},
      {"", "r.drop(1, x=2)", "None"},

      {"", "(rep.name, dir(rep), type(rep), str(rep), bool(rep))",
       R"(("rep", ["append", "name"], "Report", "Report", False))"},
      {"", "(rep.append(), rep.append(1, x=2) != None)", "(Record, True)"},
      {"", "{rep: 1}", "error: t.star:4:13: Report is not hashable"},

      {"", "dev.config", R"(struct(host = "10.1.2.3", id = "dev-7", name = "edge-1"))"},
      {"", "(type(dev), str(dev), bool(dev), dir(dev))", R"(("Device", "Device", False, ["config"]))"},
      {"", "{dev: 1}", "error: t.star:4:13: Device is not hashable"},

      {R"(ip = convert("fe80::1%eth0", "ipaddress", parse=True))", "(str(ip), type(ip), bool(ip))",
       R"(("fe80::1%eth0", "IP", True))"},
      {R"(ip = convert("10.0.0.1", "ipaddr", parse=True))", "{ip: 1}", "error: t.star:5:13: IP is not hashable"},
      {R"(hw = convert("00:1a:2b:3c:4d:5e", "hwaddr"))", "(type(hw), bool(hw), len(str(hw)))",
       R"(("HardwareAddr", True, 6))"},
      {R"(hw = convert(b"\0\0", "hardwareaddress"))", "(bool(hw), str(hw) == \"\\0\\0\")", "(False, True)"},
      {R"(hw = convert(b"\0\0", "hwaddr"))", "{hw: 1}", "error: t.star:5:13: HardwareAddr is not hashable"},
  };
  for (const auto& c : cases) {
    // The body and the expression are printed after a failure to name the case.
    EXPECT_EQ(Evaluate(c.body, c.expr), c.want) << c.body << " / " << c.expr;
  }
}

// 2024-05-26 13:30:15.3 at 4 hours west of UTC, in a zone without a name.
kit::gotext::Time West() {
  // The fields are set one by one. The zone name is empty, so the expected text shows the offset
  // where a zone name would go.
  kit::gotext::Time west;
  west.unix_seconds = 1716744615;
  west.nanosecond = 300000000;
  // -4 * 3600 = -14400 seconds, which is the -0400 in the expected output.
  west.utc_offset_seconds = -4 * 3600;
  west.zone_name = "";
  return west;
}

// Runs process with body on a record holding the one field v, and gives the
// exported field or the error text.
std::string Export(record::Value in, const std::string& body) {
  Engine engine;
  // The script loads convert, source and the time module, and the body is the one line of process.
  auto script = engine.Compile("x.star", "load('zendor', 'convert', 'source')\nload('time.star', 'time')\n"
                                         "def process(r, idx):\n    " + body + "\n");
  if (!script) return "compile: " + script.error().Message();
  // select gives a struct with a metric of 3 for "/metric", one whose metric
  // has no native form for "/none", and one without metric otherwise.
  FakeBridge bridge;
  // Select stores the path before emitting, so the callback reads the current path from the bridge
  // it captured by reference.
  bridge.emit_select = [&bridge](scriptvalue::ScriptValueBuilder& out) {
    out.BeginStruct("leaf");
    // "/other" gives an empty leaf struct, "/metric" gives metric 3 and "/none" gives metric None.
    if (bridge.last_path != "/other") out.Key("metric");
    if (bridge.last_path == "/metric") out.Int(3);
    if (bridge.last_path == "/none") out.None();
    out.EndStruct();
  };
  script->Bind(&bridge);
  // Holds one field v with the case's input, collected at kCollected.
  record::Record rec{0, "m", {F("v", std::move(in))}, false, {}};
  // Process errors are returned as their message text, the form the failing cases expect.
  if (auto err = script->Process(Background(), rec, {})) return err.Message();
  // Every case keeps exactly one field, so any other count is reported instead of a value.
  if (rec.Fields.size() != 1) return "fields: " + std::to_string(rec.Fields.size());
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v) + "i";
        if constexpr (std::is_same_v<T, std::uint64_t>) return std::to_string(v) + "u";
        if constexpr (std::is_same_v<T, double>) return std::to_string(v) + "f";
        if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        if constexpr (std::is_same_v<T, std::string>) return "\"" + v + "\"";
        if constexpr (std::is_same_v<T, record::Bytes>) return "b\"" + v.Data + "\"";
        if constexpr (std::is_same_v<T, kit::netaddr::HardwareAddr>) return "hw " + v.String();
        if constexpr (std::is_same_v<T, record::Boxed<kit::netaddr::IpAddr>>) return "ip " + v->String();
        if constexpr (std::is_same_v<T, record::Boxed<kit::gotext::Time>>) return "time " + kit::gotext::TimeString(*v);
        // Any alternative not listed above, such as an empty value, prints as none.
        return "none";
      },
      rec.Fields[0].Value);
}

TEST(Values, ImportAndExportOfEveryKind) {
  // For integers: 1 << 63 = 9223372036854775808 exceeds the signed maximum of 9223372036854775807,
  // so it leaves as unsigned. 1 << 64 exceeds the unsigned maximum, so it leaves as decimal text.
  struct Case {
    record::Value in;
    std::string body, want;
  } cases[] = {
      // A field keeps its native integer kind while the script leaves it in range.
      {std::int64_t{78}, "pass", "78i"},
      {std::int64_t{-1}, "pass", "-1i"},
      {std::uint64_t{78}, "pass", "78u"},
      {std::int64_t{78}, "r['v'].value = r['v'].value + 1", "79i"},
      {std::int64_t{78}, "r['v'].value = 1 << 63", "9223372036854775808u"},
      {std::uint64_t{78}, "r['v'].value = -1", "-1i"},
      {std::int64_t{78}, "r['v'].value = 1 << 64", "\"18446744073709551616\""},
      // Values the script makes: unsigned first, then signed, then text.
      {std::int64_t{78}, "r.append('v', 78)", "78u"},
      {std::int64_t{78}, "r.append('v', -1)", "-1i"},
      {std::int64_t{78}, "r.append('v', 1 << 63)", "9223372036854775808u"},
      {std::int64_t{78}, "r.append('v', 1 << 64)", "\"18446744073709551616\""},
      {std::int64_t{78}, "r.append('v', -(1 << 63) - 1)", "\"-9223372036854775809\""},
      {1.5, "pass", "1.500000f"},
      {true, "pass", "true"},
      {std::string("up"), "pass", "\"up\""},
      {std::int64_t{1}, "r['v'].value = 2.5", "2.500000f"},
      // Addresses, times and byte strings keep their kind, both ways.
      {std::int64_t{1}, "r['v'].value = convert('10.0.0.1', 'ipaddress', parse=True)", "ip 10.0.0.1"},
      {std::int64_t{1}, "r['v'].value = convert(b'\\x00\\x1a\\x2b\\x3c\\x4d\\x5e', 'hwaddr')", "hw 00:1a:2b:3c:4d:5e"},
      {std::int64_t{1}, "r['v'].value = time.from_timestamp(0).in_location('UTC')", "time 1970-01-01 00:00:00 +0000 UTC"},
      {std::int64_t{1}, "r['v'].value = b'\\x01\\xff'", "b\"\x01\xff\""},
      {record::Bytes{"\x01\x02"}, "pass", "b\"\x01\x02\""},
      {record::Bytes{"\x01\x02"}, "r['v'].value = str(type(r['v'].value)) + ' ' + str(len(r['v'].value))", "\"bytes 2\""},
      {kit::netaddr::HardwareAddr{"\x00\x1a"s}, "pass", "hw 00:1a"},
      {kit::netaddr::HardwareAddr{"\x00\x1a"s}, "r['v'].value = type(r['v'].value)", "\"HardwareAddr\""},
      {kit::netaddr::IpAddr{"\x0a\x00\x00\x01"s, ""}, "pass", "ip 10.0.0.1"},
      {kit::netaddr::IpAddr{"\x0a\x00\x00\x01"s, ""}, "r['v'].value = str(r['v'].value)", "\"10.0.0.1\""},
      {West(), "pass", "time 2024-05-26 13:30:15.3 -0400 -0400"},
      {West(), "r['v'].value = r['v'].value.format('2006-01-02T15:04:05.0Z07:00')", "\"2024-05-26T13:30:15.3-04:00\""},
      {West(), "r['v'].value = r['v'].value + time.second", "time 2024-05-26 13:30:16.3 -0400 -0400"},
      {std::int64_t{1}, "r['v'].value = source.select('/metric')", "3u"},
      {std::int64_t{1}, "r['v'].value = source.select('/other')",
       "getStarlarkValue; field=v: struct has no metric key: leaf struct has no .metric attribute"},
      {std::int64_t{1}, "r['v'].value = source.select('/none')",
       "getStarlarkValue; field=v: getStarlarkValue for metric; metric=None: unsupported starlark type; type=NoneType"},
      {std::int64_t{1}, "r['v'].value = None", "getStarlarkValue; field=v: unsupported starlark type; type=NoneType"},
      {std::int64_t{1}, "r['v'].value = [1]", "getStarlarkValue; field=v: unsupported starlark type; type=list"},
      {std::int64_t{1}, "r['v'].value = r", "getStarlarkValue; field=v: unsupported starlark type; type=Record"},
      {std::monostate{}, "pass", "unsupported native type: <nil>"},
  };
  // The body alone names a failing case, since several cases share one input.
  for (const auto& c : cases) {
    EXPECT_EQ(Export(c.in, c.body), c.want) << c.body;
  }
}

TEST(Values, ImportKeepsOrderFlagsAndTimesAndReplacesRepeatedLabels) {
  // keep adopts r so the record is owned while Import and Export run on the raw pointer.
  auto* r = new Record();
  Value keep = Value::Adopt(r);
  record::Field hidden = F("hidden", std::uint64_t{1});
  hidden.Output = record::OutputDisabled;
  // Label a appears twice. The second, a dimension holding 2, replaces the first in its place, so
  // two fields are exported with a first.
  record::Record native{7, "m", {F("a", std::int64_t{1}), hidden, F("a", std::int64_t{2}, false)}, true, kCollected};
  ASSERT_FALSE(r->Import(native));
  EXPECT_TRUE(r->should_drop);

  // Id 9 and the name other differ from the imported record. The checks below show that Export
  // keeps them and replaces only the fields and the drop mark.
  record::Record out{9, "other", {}, false, {}};
  std::vector<std::string> text_integers;
  ASSERT_FALSE(r->Export(out, text_integers));
  // All integers fit in 64 bits, so none leaves as text.
  EXPECT_TRUE(text_integers.empty());
  ASSERT_EQ(out.Fields.size(), 2u);
  EXPECT_EQ(out.Fields[0].Label, "a");
  EXPECT_EQ(out.Fields[0].Value, record::Value(std::int64_t{2}));
  EXPECT_FALSE(out.Fields[0].Metric);
  // The hidden field keeps its disabled output and the native collection time across the round
  // trip.
  EXPECT_EQ(out.Fields[1].Output, record::OutputDisabled);
  EXPECT_EQ(out.Fields[1].Time, kCollected);
  EXPECT_TRUE(out.ShouldDrop);
  EXPECT_EQ(out.Name, "other");
  EXPECT_EQ(out.DeviceIdHash, 9);
}

}  // namespace
}  // namespace zendor::script
