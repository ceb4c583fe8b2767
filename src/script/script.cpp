#include "script/script.h"

#include <cstdint>

#include <fmt/format.h>

#include "lib/kit/runtime/compute.h"
#include "lib/starlark/objects.h"
#include "lib/starlark/starlark.h"
#include "script/module.h"
#include "script/script_state.h"
#include "script/values.h"

namespace zendor::script {

namespace {

using starlark::Value;

// Steps between a script's offers of its compute thread to the jobs waiting
// for one: a few milliseconds of work, against the microseconds of a switch.
constexpr std::uint64_t kYieldSteps = 50'000;

// "file:line:col" of a script frame, without ":0" for an unknown column;
// "<builtin>" for a built-in.
std::string FramePosition(std::string location) {
  if (location.size() > 2 && location.ends_with(":0")) location.resize(location.size() - 2);
  return location;
}

bool IsFunction(const Value& v) { return v.IsBound() && v.Is(starlark::Type::kFunction); }

// Releases a record or report of one call on every way out of it.
template <class T>
struct ReleaseAtExit {
  T* held;
  ~ReleaseAtExit() { held->Release(); }
};

}  // namespace

Script::Script(std::unique_ptr<State> state) : state_(std::move(state)) {}
Script::Script(Script&&) noexcept = default;
Script& Script::operator=(Script&&) noexcept = default;
Script::~Script() = default;

void Script::Bind(Bridge* bridge) { SetBridge(*state_->thread, bridge); }

bool Script::Has(std::string_view name) const { return state_->module.Has(name); }

kit::errors::Result<Value> Script::Call(const kit::runtime::Context& ctx, const Value& fn,
                                        std::span<const Value> args) {
  starlark::Thread& thread = *state_->thread;
  // The registration of the last run has gone, so nothing sets the flag
  // between this clear and the new registration but this run's ctx.
  thread.ClearCancel();
  // The interpreter checks for cancellation at every step, so a script stuck
  // in a long loop still ends with its device.
  auto stop = ctx.OnDone([&thread, ctx, name = &state_->source_name] {
    thread.Cancel(fmt::format("{} stopped: {}", *name, ctx.Err().Message()));
  });
  // A long script shares the compute pool with the other reports' scripts.
  thread.SetYield(kYieldSteps, [&ctx] { kit::runtime::YieldCompute(ctx); });
  struct Unhook {
    starlark::Thread& thread;
    ~Unhook() { thread.SetYield(0, nullptr); }
  } unhook{thread};
  auto result = starlark::Call(thread, fn, args);
  if (result) return std::move(*result);
  const auto& backtrace = result.error().Backtrace();
  if (backtrace.empty()) return tl::unexpected(kit::errors::New(result.error().Message()));
  return tl::unexpected(kit::errors::Errorf("{}: {}", FramePosition(backtrace.back().location),
                                            result.error().Message()));
}

kit::errors::Result<std::vector<record::Record>> Script::Execute(
    const kit::runtime::Context& ctx, std::string_view report_name,
    std::chrono::system_clock::time_point time) {
  Value execute = state_->module.Get("execute");
  if (!IsFunction(execute)) return tl::unexpected(kit::errors::New("script missing 'execute' function"));
  auto* report = new Report();
  Value report_value = Value::Adopt(report);
  ReleaseAtExit<Report> release{report};
  report->name = report_name;
  report->time = time;
  state_->text_integers.clear();
  auto called = Call(ctx, execute, {&report_value, 1});
  if (!called) return tl::unexpected(called.error());
  std::vector<record::Record> records;
  records.reserve(report->records.size());
  for (const Value& appended : report->records) {
    record::Record& out = records.emplace_back();
    out.Name = report->name;
    out.Time = time;
    if (auto err = appended.As<Record>()->Export(out, state_->text_integers)) {
      return tl::unexpected(err);
    }
  }
  return records;
}

kit::errors::Error Script::Process(const kit::runtime::Context& ctx, record::Record& record,
                                   const Indexes& indexes) {
  Value process = state_->module.Get("process");
  if (!IsFunction(process)) return kit::errors::New("script missing 'process' function");
  auto* script_record = new Record();
  Value args[2] = {Value::Adopt(script_record), starlark::MakeDict()};
  ReleaseAtExit<Record> release{script_record};
  if (auto err = script_record->Import(record)) return err;
  auto& table = args[1].As<starlark::DictObj>()->table;
  for (const auto& [name, index] : indexes) table.Insert(Value::String(name), Value::String(index));
  state_->text_integers.clear();
  auto called = Call(ctx, process, args);
  if (!called) return called.error();
  return script_record->Export(record, state_->text_integers);
}

const std::vector<std::string>& Script::TextIntegers() const { return state_->text_integers; }

kit::errors::Result<Value> Script::Invoke(const kit::runtime::Context& ctx, std::string_view name,
                                          std::span<const Value> args) {
  Value fn = state_->module.Get(name);
  if (!IsFunction(fn)) return tl::unexpected(kit::errors::Errorf("script missing '{}' function", name));
  return Call(ctx, fn, args);
}

}  // namespace zendor::script
