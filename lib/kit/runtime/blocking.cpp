#include "lib/kit/runtime/blocking.h"

#include "lib/kit/runtime/io.h"

namespace zendor::kit::runtime::detail {

void Submit(std::function<void()> job) { Runtime::Process().SubmitBlocking(std::move(job)); }

}  // namespace zendor::kit::runtime::detail
