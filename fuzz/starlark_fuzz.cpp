// Report scripts and library files arrive with configuration bundles: parsing, resolving and
// running one, within a step budget, must end in a result or a script error, never a crash.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/starlark/modules/modules.h"
#include "lib/starlark/starlark.h"

namespace {

// The dialect report scripts are checked and run in.
constexpr starlark::FileOptions kDialect{.set = true,
                                         .while_loops = true,
                                         .top_level_control = true,
                                         .global_reassign = true,
                                         .recursion = true};

// Enough steps for the scripts of the corpus; loops without end stop here instead of hanging
// the fuzzer. A step may do work in proportion to the data (joining a list that grows each
// iteration), so a larger budget lets one input run for minutes.
constexpr std::uint64_t kMaxSteps = 10'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool fixed_clock = [] {
    starlark::modules::SetNow(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); });
    return true;
  }();
  (void)fixed_clock;
  std::string_view source(reinterpret_cast<const char*>(data), size);
  starlark::Thread thread("fuzz");
  thread.SetMaxSteps(kMaxSteps);
  thread.SetPrint([](starlark::Thread&, std::string_view) {});
  thread.SetLoad([](starlark::Thread&, std::string_view module) {
    return starlark::modules::Load(module);
  });
  (void)starlark::ExecFile(thread, "fuzz.star", source, {}, kDialect);
  return 0;
}
