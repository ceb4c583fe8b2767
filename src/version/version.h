#pragma once

#include <string_view>

namespace zendor::version {

// Fixed when the program is built.
extern const std::string_view BuildVersion;
extern const std::string_view BuildCommit;

}  // namespace zendor::version
