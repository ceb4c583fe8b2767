#pragma once

#include <map>
#include <string>

namespace zendor::kit::metrics {

// Label name to value, ordered by name.
using Labels = std::map<std::string, std::string>;

}  // namespace zendor::kit::metrics
