#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace zendor::kit::runtime {

// Which tasks to count, by their "role" and "device" labels (empty when absent).
using TaskMatch = std::function<bool(std::string_view role, std::string_view device)>;

// Running labelled tasks that match.
std::size_t CountTasks(const TaskMatch& match);

// Running labelled tasks of this role for this device.
std::size_t CountTasks(std::string_view role, std::string_view device);

}  // namespace zendor::kit::runtime
