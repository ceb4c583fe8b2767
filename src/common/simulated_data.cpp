/*
 * Stores and looks up per-device recorded data in a map keyed by device name; Set replaces any
 * earlier entry of that name.
 */
#include "common/simulated_data.h"

namespace zendor::common {

const DeviceSimulatedData* SimulatedData::Get(const std::string& name) const {
  auto it = data_.find(name);
  return it == data_.end() ? nullptr : &it->second;
}

void SimulatedData::Set(const std::string& name, DeviceSimulatedData data) {
  data_.insert_or_assign(name, std::move(data));
}

SimulatedData NewSimulatedData() { return {}; }

}  // namespace zendor::common
