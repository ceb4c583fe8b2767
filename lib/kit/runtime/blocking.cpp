/*
 * Counts RunBlocking calls that are queued or running, for UnfinishedBlockingCalls.
 */
#include "lib/kit/runtime/blocking.h"

#include <atomic>

#include "lib/kit/runtime/blocking_calls.h"

namespace zendor::kit::runtime {
namespace {

std::atomic<std::size_t> unfinished = 0;

}  // namespace

std::size_t UnfinishedBlockingCalls() { return unfinished.load(); }

namespace detail {

bool Submit(BlockingPool& pool, std::function<void()> job, std::function<bool()> wanted) {
  // The count rises before queuing so that the job cannot lower it first. Each path lowers it
  // exactly once: after the job runs, on skip, or when the queue refuses the job.
  unfinished.fetch_add(1);
  const bool queued = pool.Submit(
      [job = std::move(job)] {
        job();
        unfinished.fetch_sub(1);
      },
      std::move(wanted), [] { unfinished.fetch_sub(1); });
  if (!queued) unfinished.fetch_sub(1);
  return queued;
}

}  // namespace detail
}  // namespace zendor::kit::runtime
