#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"
#include "lib/starlark/error.h"
#include "lib/starlark/value.h"
#include "script/script.h"

namespace starlark {
class Program;
class Thread;
}  // namespace starlark

namespace zendor::script {

// The bytes the values of one script call (a top level, one `process` or
// `execute`) may hold at once: past it the call fails with "script memory
// budget of 256 MiB exceeded", so that a script that grows a value without end
// costs its report's run instead of the machine.
inline constexpr uint64_t kScriptMemoryBudget = uint64_t{256} << 20;

// The one compiler and load() resolver of report scripts, shared by every
// device. Each distinct script text is compiled and its top level run once;
// the frozen module is shared by every Script made from that text. Safe to
// use from any number of threads.
class Engine {
 public:
  // Library files by name (with ".star"), as load() names them.
  using Library = std::map<std::string, std::shared_ptr<const starlark::Program>, std::less<>>;

  // clock gives "now" to metrics fed plain integers; it must outlive the
  // engine and its scripts.
  explicit Engine(Library library = {},
                  const kit::runtime::Clock& clock = kit::runtime::RealClock());
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A new Script over the module of code, compiled on first sight of the text
  // (keyed by its SHA-256, not by source_name, which names the file in error
  // positions); callers with a text being compiled wait for it. Each call
  // gives its own interpreter thread and metric state. Failure: "invalid
  // script: <cause>", and a later call tries again.
  kit::errors::Result<Script> Compile(std::string_view source_name, std::string_view code);

  // Adds a predeclared global for every script compiled, and every script and
  // library loaded, later.
  void Define(std::string_view name, starlark::Value value);

  // The load() handler of every thread the engine makes: library files, the
  // builtin module "zendor" and the interpreter's standard modules; any other
  // name fails with `invalid module "<name>"`. A load cycle among library
  // files fails with an error naming the cycle.
  starlark::Result<starlark::StringDict> Loader(starlark::Thread& thread, std::string_view module);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zendor::script
