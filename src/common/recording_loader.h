#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zendor::common {

// Calls fn(0) .. fn(count - 1) on the runtime's compute pool and returns
// once every call has returned. Blocks the caller, which must not be a
// compute thread.
void ForEachInParallel(std::size_t count, const std::function<void(std::size_t)>& fn);

// Each recording (as FindRecordings gives them) loaded with load(path), in
// parallel. The results come in lexical path order whatever the timing, so a
// caller that merges them in this order, later paths replacing earlier ones,
// gets the same data on every run.
template <class Loaded>
std::vector<std::pair<std::string, Loaded>> LoadRecordings(
    const std::set<std::string>& recordings,
    const std::function<Loaded(const std::string& path)>& load) {
  std::vector<std::pair<std::string, Loaded>> results;
  results.reserve(recordings.size());
  for (const std::string& path : recordings) results.emplace_back(path, Loaded{});
  ForEachInParallel(results.size(),
                    [&](std::size_t i) { results[i].second = load(results[i].first); });
  return results;
}

}  // namespace zendor::common
