/*
 * Counts the tasks in a registry snapshot whose "role" and "device" labels pass a predicate; the
 * two-string overload builds an exact-match predicate and passes it on.
 */
#include "lib/kit/runtime/testing/tasks.h"

#include "lib/kit/runtime/task_registry.h"

namespace zendor::kit::runtime {

std::size_t CountTasks(const TaskMatch& match) {
  std::size_t n = 0;
  for (const TaskInfo& task : TaskRegistry::Snapshot()) {
    std::string_view role;
    std::string_view device;
    // When a label key repeats, its last value wins; a missing label stays an empty view.
    for (const Label& label : task.Labels) {
      if (label.Key == "role") role = label.Value;
      if (label.Key == "device") device = label.Value;
    }
    if (match(role, device)) ++n;
  }
  return n;
}

std::size_t CountTasks(std::string_view role, std::string_view device) {
  return CountTasks(
      [&](std::string_view r, std::string_view d) { return r == role && d == device; });
}

}  // namespace zendor::kit::runtime
