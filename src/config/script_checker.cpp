/*
 * Implements ScriptChecker on the Starlark parser and compiler, turning their failures into kit
 * errors that keep the interpreter's message. CheckSyntax only parses. Globals and CheckLibrary
 * compile in the Dialect options and differ only in the name predicate they pass to Compile.
 * StarlarkScripts hands out one shared instance.
 */
#include "config/script_checker.h"

#include "lib/starlark/parser.h"
#include "lib/starlark/starlark.h"

namespace zendor::config {

namespace {

class StarlarkChecker final : public ScriptChecker {
 public:
  kit::errors::Error CheckSyntax(std::string_view name, std::string_view source) const override {
    auto file = starlark::Parse(name, source);
    if (!file) return kit::errors::New(file.error().Message());
    return {};
  }

  kit::errors::Result<std::vector<std::string>> Globals(std::string_view name,
                                                        std::string_view source) const override {
    // The predicate answers true for every name, so any name the script uses counts as defined;
    // the top-level bindings are then read from the compiled syntax.
    auto program = starlark::Compile(
        name, source, [](std::string_view) { return true; }, Dialect());
    if (!program) return tl::unexpected(kit::errors::New(program.error().Message()));
    std::vector<std::string> names;
    for (const starlark::syntax::Binding* global : (*program)->Syntax().globals) {
      names.push_back(global->name);
    }
    return names;
  }

  kit::errors::Error CheckLibrary(std::string_view name, std::string_view source) const override {
    // Here the predicate answers false for every name, so a library may only use the universal
    // built-ins.
    auto program = starlark::Compile(
        name, source, [](std::string_view) { return false; }, Dialect());
    if (!program) return kit::errors::New(program.error().Message());
    return {};
  }

 private:
  // Both compiling checks use these options, so libraries resolve in the dialect report scripts
  // run in.
  static starlark::FileOptions Dialect() {
    return starlark::FileOptions{.set = true,
                                 .while_loops = true,
                                 .top_level_control = true,
                                 .global_reassign = true,
                                 .recursion = true};
  }
};

}  // namespace

const ScriptChecker& StarlarkScripts() {
  // Constructed on the first call and shared by every caller afterwards.
  static const StarlarkChecker checker;
  return checker;
}

}  // namespace zendor::config
