/*
 * Tests the standard-module loader. Eight threads each load modules and run the same script fifty
 * times at once, and all must get the same output and the same json object. Each listed module
 * must load as one frozen global, and assigning to a module's field must fail. time.now() must
 * follow a clock installed with SetNow until it is reset, and unknown names must be rejected.
 * RunScript points each new Thread's load hook at Load, so scripts can reach only these modules.
 */
#include "lib/starlark/modules/modules.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/starlark/starlark.h"

namespace starlark::modules {
namespace {

// Each call builds its own Thread, so the only state the test threads share is whatever Load
// returns.
Result<StringDict> RunScript(std::string_view src) {
  Thread th("test");
  th.SetLoad([](Thread&, std::string_view name) { return Load(name); });
  return ExecFile(th, "test.star", src, {});
}

TEST(Modules, LoadedByManyThreadsAtOnceAreFrozenAndShared) {
  constexpr int kThreads = 8;
  std::vector<std::string> failures(kThreads);
  std::vector<uintptr_t> json_ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &failures, &json_ids] {
      auto json = Load("encoding/json.star");
      // Records the identity bits of the json module value. A failed load records 0, which then
      // differs from the other threads' entries.
      json_ids[static_cast<size_t>(i)] = json ? json->Get("json").Bits() : 0;
      // Fifty rounds per thread keep loads and script runs overlapping across threads.
      for (int round = 0; round < 50; ++round) {
        auto r = RunScript(R"(
load("encoding/json.star", "json")
load("time.star", "time")
load("re.star", "re")
load("hash.star", "hash")
out = json.encode({"d": str(time.parse_duration("90s")), "m": re.findall("[0-9]+", "a1b22"), "h": hash.md5("")})
)");
        // Only the first failure per thread is kept, because the thread stops there, so each slot
        // holds at most one message.
        if (!r) {
          failures[static_cast<size_t>(i)] = r.error().Message();
          return;
        }
        // JSON keys come out sorted, "90s" renders as "1m30s", and findall returns both digit
        // runs.
        if (Str(r->Get("out")) != R"({"d":"1m30s","h":"d41d8cd98f00b204e9800998ecf8427e","m":["1","22"]})") {
          failures[static_cast<size_t>(i)] = Str(r->Get("out"));
          return;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // Equal bits in every thread show that Load handed out one shared object rather than building
  // one per caller.
  for (uintptr_t id : json_ids) EXPECT_EQ(id, json_ids[0]);
  for (const char* name : {"encoding/json.star", "time.star", "math.star", "re.star", "encoding/base64.star",
                           "hash.star", "encoding/csv.star", "encoding/yaml.star", "zipfile.star", "http.star", "geo.star", "xlsx.star", "html.star", "bsoup.star"}) {
    auto m = Load(name);
    ASSERT_TRUE(m) << name;
    // Each module's dict holds exactly one entry: the module value itself.
    ASSERT_EQ(m->size(), 1u) << name;
    EXPECT_TRUE(m->Items()[0].second.Ptr()->IsFrozen()) << name;
  }
  // A script cannot change a shared module.
  auto r = RunScript("load(\"math.star\", \"math\")\nmath.pi = 3\n");
  // The module is frozen, so assigning to its field makes the script fail.
  ASSERT_FALSE(r);
}

TEST(Modules, NowFollowsTheProcessClock) {
  SetNow([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1616891400)); });
  auto r = RunScript("load(\"time.star\", \"time\")\nt = time.now()\nu = t.unix\ns = str(t.in_location(\"UTC\"))\n");
  // The clock is reset before any ASSERT, so a failing assertion cannot leave the fixed clock in
  // place for later tests.
  SetNow({});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Str(r->Get("u")), "1616891400");
  EXPECT_EQ(Str(r->Get("s")), "2021-03-28 00:30:00 +0000 UTC");
  auto later = RunScript("load(\"time.star\", \"time\")\nu = time.now().unix\n");
  ASSERT_TRUE(later);
  // After the reset, now() reads the system clock again and so no longer returns the fixed second.
  EXPECT_NE(Str(later->Get("u")), "1616891400");
}

TEST(Modules, UnknownNameFails) {
  EXPECT_FALSE(Load("zendor.star"));
  // Only full paths are known: "json.star" without its "encoding/" prefix is rejected.
  EXPECT_FALSE(Load("json.star"));
}

}  // namespace
}  // namespace starlark::modules
