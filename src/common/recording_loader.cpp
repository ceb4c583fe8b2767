#include "common/recording_loader.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

#include "lib/kit/runtime/io.h"

namespace zendor::common {

void ForEachInParallel(std::size_t count, const std::function<void(std::size_t)>& fn) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  std::size_t workers =
      std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::latch done(static_cast<std::ptrdiff_t>(workers));
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) fn(i);
    done.count_down();
  };
  kit::runtime::Runtime& runtime = kit::runtime::Runtime::Process();
  // A runtime that cannot start, or a full queue, leaves the share of that
  // worker to the caller.
  const bool pooled = !runtime.Start();
  for (std::size_t i = 0; i < workers; ++i) {
    if (!pooled || !runtime.SubmitCompute(work)) work();
  }
  done.wait();
}

}  // namespace zendor::common
