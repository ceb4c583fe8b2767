/*
 * Connects RunCompute's submissions to the process runtime's compute pool, and YieldCompute to the
 * fair pool's Yield.
 */
#include "lib/kit/runtime/compute.h"

#include "lib/kit/runtime/compute_pool.h"
#include "lib/kit/runtime/io.h"

namespace zendor::kit::runtime {

namespace detail {

bool SubmitCompute(std::function<void()> job) {
  return Runtime::Process().SubmitCompute(std::move(job));
}

}  // namespace detail

void YieldCompute(const Context& ctx) { FairComputePool::Yield(ctx); }

}  // namespace zendor::kit::runtime
