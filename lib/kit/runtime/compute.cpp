#include "lib/kit/runtime/compute.h"

#include "lib/kit/runtime/io.h"

namespace zendor::kit::runtime::detail {

bool SubmitCompute(std::function<void()> job) {
  return Runtime::Process().SubmitCompute(std::move(job));
}

}  // namespace zendor::kit::runtime::detail
