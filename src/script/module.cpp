/*
 * Builds the frozen "zendor" module whose builtins reach the running device and per-script
 * counters through thread locals. SetBridge attaches a borrowed Bridge and SetMetrics an owned
 * Metrics table to a thread; device, system and the source functions look up the bridge, metric
 * looks up the table, while log and convert need neither. A builtin called without its local fails
 * with a message naming that local, which is what happens on a thread given neither.
 */
#include "script/module.h"

#include <fmt/format.h>

#include "convert/convert.h"
#include "lib/starlark/objects.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/unpack.h"
#include "logger/process.h"
#include "script/addresses.h"
#include "script/bridge.h"
#include "script/value_builder.h"
#include "script/metrics.h"
#include "script/values.h"

namespace zendor::script {

namespace {

using starlark::Args;
using starlark::Thread;
using starlark::Value;

constexpr const char* kBridgeKey = "bridge";
constexpr const char* kMetricsKey = "metrics";

// The bridge bound to the running script's thread; fails with message when
// there is none.
const Bridge& BridgeOf(Thread& thread, std::string_view message) {
  // A missing local yields a null pointer here; Fail then raises the message as an evaluation
  // error.
  auto* bridge = static_cast<const Bridge*>(thread.Local(kBridgeKey).get());
  if (bridge == nullptr) starlark::Fail(std::string(message));
  return *bridge;
}

Value Device(Thread& thread, const Value&, const Args&) {
  const Bridge& bridge = BridgeOf(thread, "thread local `bridge` missing");
  // Each call builds a new device value from what the bridge reports.
  return Value::Adopt(new DeviceValue(bridge.GetDevice()));
}

Value System(Thread& thread, const Value&, const Args&) {
  // Called only for its failure when no bridge is bound; the result itself does not depend on the
  // bridge.
  BridgeOf(thread, "thread local `bridge` missing");
  // Built once per process; the struct has no fields, so its repr is "system()".
  static const Value system = Value::String("system");
  return starlark::NewStruct({}, system);
}

Value Log(Thread&, const Value&, const Args& args) {
  // Only positional arguments are logged; keyword arguments are accepted and dropped, so log('up',
  // 3, key='x') logs ("up", 3).
  Value tuple = starlark::MakeTuple({args.pos.begin(), args.pos.end()});
  logger::Info(starlark::Repr(tuple));
  return Value::None();
}

Value Metric(Thread& thread, const Value&, const Args& args) {
  Value name;
  Value kind;
  starlark::Unpack(args, {{"name", &name}, {"kind", &kind}});
  const std::string& metric_name = starlark::RequireString(name, "name");
  const std::string& metric_kind = starlark::RequireString(kind, "kind");
  auto* metrics = static_cast<Metrics*>(thread.Local(kMetricsKey).get());
  if (metrics == nullptr) starlark::Fail("thread local `metrics` missing");
  if (metric_kind != "rate" && metric_kind != "delta") {
    starlark::Failf("invalid metric kind: {}", metric_kind);
  }
  bool want_rate = metric_kind == "rate";
  // operator[] inserts an unbound Value on the first use of a name; that slot is filled below.
  Value& slot = metrics->metrics[metric_name];
  // The kind is judged by the concrete type: Rate derives from Delta, so only the Rate cast tells
  // the two apart.
  bool is_rate = slot.IsBound() && dynamic_cast<const Rate*>(slot.As<starlark::Custom>()) != nullptr;
  // A name switched to the other kind starts again.
  if (!slot.IsBound() || is_rate != want_rate) {
    // The same name and kind return the existing object, so its state carries over between calls
    // on the same Script; otherwise a new counter with the table's clock replaces the slot.
    slot = want_rate ? Value::Adopt(new Rate(metrics->clock)) : Value::Adopt(new Delta(metrics->clock));
  }
  return slot;
}

Value Convert(Thread&, const Value&, const Args& args) {
  Value value;
  Value target;
  Value parse;
  Value strip;
  starlark::Unpack(args, {{"value", &value}, {"target", &target}, {"parse?", &parse}, {"strip?", &strip}});
  const std::string& to = starlark::RequireString(target, "target");
  // An absent flag is false; a present non-bool fails with the parameter name.
  auto flag = [](const Value& v, std::string_view param) {
    if (!v.IsBound()) return false;
    if (!v.IsBool()) starlark::Failf("for parameter {}: got {}, want bool", param, starlark::TypeName(v));
    return v.IsTrue();
  };
  // parse only affects the ipaddr targets and strip only the string target, but both are
  // type-checked for every target.
  bool parse_text = flag(parse, "parse");
  bool strip_text = flag(strip, "strip");
  auto fail = [](const kit::errors::Error& err) { starlark::Fail(err.Message()); };
  if (to == "bytes") {
    auto bytes = convert::ToBytes(value);
    if (!bytes) fail(bytes.error());
    return Value::Bytes(*bytes);
  }
  if (to == "string") {
    auto text = convert::ToString(value, strip_text);
    if (!text) fail(text.error());
    return Value::String(*text);
  }
  if (to == "hwaddr" || to == "hardwareaddress") {
    auto hw = convert::ToHwAddr(value);
    if (!hw) fail(hw.error());
    return Value::Adopt(new HardwareAddr(std::move(*hw)));
  }
  if (to == "ipaddr" || to == "ipaddress") {
    auto ip = convert::ToIpAddr(value, parse_text);
    if (!ip) fail(ip.error());
    return Value::Adopt(new IP(std::move(*ip)));
  }
  // Failf raises, so control never passes this line with a value.
  starlark::Failf("unknown convert target {}", to);
}

Value Lookup(Thread& thread, const Value&, const Args& args) {
  Value oid;
  // Exactly one positional argument; keywords are refused.
  starlark::UnpackPositional(args, 1, {&oid});
  const std::string& text = starlark::RequireString(oid, "oid");
  const Bridge& bridge = BridgeOf(thread, "thread local `bridge` missing for lookup");
  ValueBuilder out;
  bridge.Lookup(text, out);
  return out.Take();
}

Value Select(Thread& thread, const Value&, const Args& args) {
  Value path;
  Value with_time;
  // Unpacking and type errors are re-raised with the "unpacking args for Select" prefix; failures
  // from the bridge call below are not.
  try {
    starlark::Unpack(args, {{"path", &path}, {"with_collection_time?", &with_time}});
    starlark::RequireString(path, "path");
    if (with_time.IsBound() && !with_time.IsBool()) {
      starlark::Failf("for parameter with_collection_time: got {}, want bool", starlark::TypeName(with_time));
    }
  } catch (const starlark::EvalFail& e) {
    starlark::Failf("unpacking args for Select: {}", e.message);
  }
  const Bridge& bridge = BridgeOf(thread, "thread local `bridge` missing for select");
  ValueBuilder out;
  // with_collection_time counts as false when absent.
  bridge.Select(starlark::StringOf(path), with_time.IsBound() && with_time.IsTrue(), out);
  return out.Take();
}

Value PollingMetrics(Thread& thread, const Value&, const Args& args) {
  // The name is accepted for compatibility and does not narrow the result.
  Value name;
  starlark::UnpackPositional(args, 0, {&name});
  if (name.IsBound()) starlark::RequireString(name, "name");
  const Bridge& bridge = BridgeOf(thread, "thread local `bridge` missing for polling_metrics");
  ValueBuilder out;
  bridge.PollingMetrics(out);
  return out.Take();
}

// source groups the three bridge readers under one struct; the other members sit at the module's
// top level.
starlark::StringDict Build() {
  starlark::StringDict source;
  source.Set("lookup", starlark::MakeBuiltin("lookup", Lookup));
  source.Set("select", starlark::MakeBuiltin("select", Select));
  source.Set("polling_metrics", starlark::MakeBuiltin("polling_metrics", PollingMetrics));

  starlark::StringDict module;
  module.Set("device", starlark::MakeBuiltin("device", Device));
  module.Set("metric", starlark::MakeBuiltin("metric", Metric));
  module.Set("source", starlark::NewStruct(source, Value::String("source")));
  module.Set("system", starlark::MakeBuiltin("system", System));
  module.Set("log", starlark::MakeBuiltin("log", Log));
  module.Set("convert", starlark::MakeBuiltin("convert", Convert));
  // Freezing makes the members immutable, so the one static module can be shared by every thread.
  for (const auto& [name, value] : module.Items()) starlark::Freeze(value);
  return module;
}

}  // namespace

const starlark::StringDict& BuiltinModule() {
  // Built on first use; C++ runs a function-local static initializer once even with concurrent
  // callers.
  static const starlark::StringDict module = Build();
  return module;
}

void SetBridge(Thread& thread, Bridge* bridge) {
  // The thread does not own the bridge: an aliasing pointer with no owner.
  thread.SetLocal(kBridgeKey, std::shared_ptr<void>(std::shared_ptr<void>(), bridge));
}

void SetMetrics(Thread& thread, std::shared_ptr<Metrics> metrics) {
  // The thread shares ownership of the table, keeping it alive at least as long as the thread
  // holds it.
  thread.SetLocal(kMetricsKey, std::move(metrics));
}

}  // namespace zendor::script
