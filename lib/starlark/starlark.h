// Public entry points of the interpreter: compile a file, run its top level, call functions.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/starlark/error.h"
#include "lib/starlark/resolver.h"
#include "lib/starlark/syntax.h"
#include "lib/starlark/thread.h"
#include "lib/starlark/value.h"

namespace starlark {

// A parsed and resolved file, ready to run any number of times on any threads.
class Program {
 public:
  const syntax::File& Syntax() const { return *file_; }
  const std::string& Filename() const { return file_->name; }
  const FileOptions& Options() const { return opts_; }

 private:
  friend Result<std::shared_ptr<const Program>> Compile(std::string_view, std::string_view,
                                                        const std::function<bool(std::string_view)>&,
                                                        const FileOptions&);
  std::unique_ptr<syntax::File> file_;
  FileOptions opts_;
};

// Parses and resolves src. Names for which is_predeclared is true resolve to the predeclared
// values given when the program runs.
Result<std::shared_ptr<const Program>> Compile(std::string_view filename, std::string_view src,
                                               const std::function<bool(std::string_view)>& is_predeclared,
                                               const FileOptions& opts = {});

// Runs the top level of program and returns its globals, deeply frozen.
Result<StringDict> Init(Thread& thread, const std::shared_ptr<const Program>& program,
                        const StringDict& predeclared);

// Compile and Init in one step.
Result<StringDict> ExecFile(Thread& thread, std::string_view filename, std::string_view src,
                            const StringDict& predeclared, const FileOptions& opts = {});

// Calls a callable value.
Result<Value> Call(Thread& thread, const Value& fn, std::span<const Value> args,
                   std::span<const Kwarg> kwargs = {});

// Calls the global called name of an executed module.
Result<Value> CallGlobal(Thread& thread, const StringDict& globals, std::string_view name,
                         std::span<const Value> args, std::span<const Kwarg> kwargs = {});

// An application-defined built-in function.
Value NewBuiltin(std::string name,
                 std::function<Result<Value>(Thread&, std::span<const Value>, std::span<const Kwarg>)> fn);

// A module value (type "module") with the given members, as load() returns them bundled.
Value NewModule(std::string name, const StringDict& members);

// A struct value (type "struct") with the given fields. A struct made with a constructor
// shows it in its text form ("point(x = 1)") and equals only structs of the same one.
Value NewStruct(const StringDict& fields, const Value& constructor = Value());

}  // namespace starlark
