#include "lib/kit/runtime/blocking.h"

#include "lib/kit/runtime/io.h"

namespace zendor::kit::runtime::detail {

bool Submit(std::function<void()> job) { return Runtime::Process().SubmitBlocking(std::move(job)); }

}  // namespace zendor::kit::runtime::detail
