/*
 * Keeps one level per module in an array indexed by the enum value, under one mutex; every module
 * starts Disabled.
 */
#include "logger/module_table.h"

#include <array>
#include <mutex>

namespace zendor::logger {
namespace {

std::mutex table_mutex;
std::array<Level, 3> table{Level::Disabled, Level::Disabled, Level::Disabled};

}  // namespace

void SetModuleLevel(Module module, Level level) {
  std::lock_guard lock(table_mutex);
  table.at(static_cast<size_t>(module)) = level;
}

Level ModuleLevel(Module module) {
  std::lock_guard lock(table_mutex);
  return table.at(static_cast<size_t>(module));
}

}  // namespace zendor::logger
