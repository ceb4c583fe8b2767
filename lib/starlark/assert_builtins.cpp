/*
 * Builds the dictionary of assertion built-ins, each a lambda wrapped by NewBuiltin. Bad argument
 * lists are answered with Refuse's error result, not a thrown failure, and only module reads
 * keyword arguments.
 */
#include "lib/starlark/assert_builtins.h"

#include <re2/re2.h>

#include "lib/starlark/ops.h"
#include "lib/starlark/starlark.h"

namespace starlark {

namespace {

// Wraps a message as the error side of a Result so a built-in can return it directly.
Result<Value> Refuse(std::string msg) { return tl::unexpected(Error(std::move(msg))); }

}  // namespace

StringDict AssertBuiltins(ErrorReporter report) {
  StringDict d;
  // The reporter is captured by value, and error returns None after reporting, so the script keeps
  // running.
  d.Set("error", NewBuiltin("error", [report](Thread& th, std::span<const Value> args, std::span<const Kwarg>) -> Result<Value> {
    if (args.size() != 1) return Refuse("want 1 argument");
    report(th, Str(args[0]));
    return Value::None();
  }));
  d.Set("catch", NewBuiltin("catch", [](Thread& th, std::span<const Value> args, std::span<const Kwarg>) -> Result<Value> {
    if (args.size() != 1) return Refuse("want 1 argument");
    // Calls the argument with no arguments: success yields None, and failure yields its message as
    // a string.
    auto r = Call(th, args[0], {});
    if (r) return Value::None();
    return Value::String(r.error().Message());
  }));
  d.Set("matches", NewBuiltin("matches", [](Thread&, std::span<const Value> args, std::span<const Kwarg>) -> Result<Value> {
    if (args.size() != 2 || !args[0].Is(Type::kString) || !args[1].Is(Type::kString)) {
      return Refuse("want (pattern string, text string)");
    }
    RE2 re(StringOf(args[0]), RE2::Quiet);
    if (!re.ok()) return Refuse("invalid pattern: " + re.error());
    // PartialMatch succeeds when the pattern matches anywhere in the text, not only the whole of
    // it.
    return Value::Bool(RE2::PartialMatch(StringOf(args[1]), re));
  }));
  d.Set("module", NewBuiltin("module", [](Thread&, std::span<const Value> args, std::span<const Kwarg> kwargs) -> Result<Value> {
    if (args.size() != 1 || !args[0].Is(Type::kString)) return Refuse("want module name");
    StringDict members;
    for (const Kwarg& kw : kwargs) members.Set(StringOf(kw.first), kw.second);
    return NewModule(StringOf(args[0]), members);
  }));
  d.Set("_freeze", NewBuiltin("freeze", [](Thread&, std::span<const Value> args, std::span<const Kwarg>) -> Result<Value> {
    if (args.size() != 1) return Refuse("want 1 argument");
    Freeze(args[0]);
    return args[0];
  }));
  return d;
}

}  // namespace starlark
