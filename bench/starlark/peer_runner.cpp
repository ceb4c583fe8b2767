// starlark_peer_runner FILE.star N REPEAT: runs the bench_* functions of a Starlark file and
// prints, for each, the best process CPU time per call in nanoseconds divided by N. Speaks
// the same output as gopeer, so that compare.sh can set the two side by side.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/starlark/starlark.h"

namespace {

int64_t CpuNanos() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto ns = [](const timeval& t) { return int64_t{t.tv_sec} * 1'000'000'000 + int64_t{t.tv_usec} * 1000; };
  return ns(ru.ru_utime) + ns(ru.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: starlark_peer_runner FILE.star N REPEAT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream src;
  src << in.rdbuf();
  int64_t n = std::stoll(argv[2]);
  int repeat = std::stoi(argv[3]);
  starlark::Thread thread("bench");
  auto globals = starlark::ExecFile(thread, argv[1], src.str(), {});
  if (!globals) {
    std::fprintf(stderr, "%s\n", globals.error().BacktraceText().c_str());
    return 1;
  }
  starlark::StringDict fields;
  fields.Set("n", starlark::Value::Int(n));
  starlark::Value b = starlark::NewStruct(fields);
  std::vector<std::string> names;
  for (const auto& [name, v] : globals->Items()) {
    if (name.starts_with("bench_")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    int64_t best = -1;
    for (int r = 0; r < repeat; ++r) {
      int64_t start = CpuNanos();
      auto result = starlark::CallGlobal(thread, *globals, name, std::span<const starlark::Value>(&b, 1));
      if (!result) {
        std::fprintf(stderr, "%s\n", result.error().BacktraceText().c_str());
        return 1;
      }
      int64_t d = CpuNanos() - start;
      if (best < 0 || d < best) best = d;
    }
    std::printf("%s %lld\n", name.c_str(), static_cast<long long>(best / n));
  }
  return 0;
}
