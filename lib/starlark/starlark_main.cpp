// starlark FILE.star: runs a Starlark file, printing what print() prints on standard output.
// load() reads other files relative to the script's directory; "assert.star" modules get
// the built-ins of the conformance module. An uncaught error prints its backtrace on
// standard error and exits with status 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "lib/starlark/assert_builtins.h"
#include "lib/starlark/starlark.h"

namespace {

std::optional<std::string> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: starlark FILE.star\n");
    return 2;
  }
  std::filesystem::path main_file = argv[1];
  auto src = ReadFile(main_file);
  if (!src) {
    std::fprintf(stderr, "starlark: cannot read %s\n", argv[1]);
    return 1;
  }
  int errors = 0;
  starlark::StringDict test_builtins = starlark::AssertBuiltins([&errors](starlark::Thread&, const std::string& msg) {
    std::fprintf(stderr, "error: %s\n", msg.c_str());
    ++errors;
  });
  std::map<std::string, starlark::StringDict> loaded;
  starlark::Thread thread("main");
  thread.SetPrint([](starlark::Thread&, std::string_view text) { std::cout << text << '\n'; });
  thread.SetLoad([&](starlark::Thread& th, std::string_view module) -> starlark::Result<starlark::StringDict> {
    std::string name(module);
    if (auto it = loaded.find(name); it != loaded.end()) return it->second;
    std::filesystem::path path = main_file.parent_path() / name;
    auto text = ReadFile(path);
    if (!text) return tl::unexpected(starlark::Error("cannot read " + path.string()));
    auto globals = starlark::ExecFile(th, path.string(), *text, test_builtins);
    if (!globals) return tl::unexpected(globals.error());
    loaded[name] = *globals;
    return *globals;
  });
  auto result = starlark::ExecFile(thread, main_file.string(), *src, {});
  if (!result) {
    std::cerr << result.error().BacktraceText() << '\n';
    return 1;
  }
  return errors == 0 ? 0 : 1;
}
