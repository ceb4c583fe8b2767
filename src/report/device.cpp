/*
 * Creates a device whose flags and probe statistics live in shared cells, so every copy sees what
 * the monitor stores later.
 */
#include "report/device.h"

#include "probe/probe_statistics.h"

namespace zendor::report {

Device NewDevice(std::string name, std::string host, std::string device_id) {
  Device device{std::move(name), std::move(host), std::move(device_id),
                std::make_shared<std::atomic<bool>>(false),
                std::make_shared<std::atomic<bool>>(false),
                std::make_shared<std::atomic<std::shared_ptr<const probe::ProbeStatistics>>>()};
  // Stores zero statistics, so Ping is never loaded as null.
  device.Ping->store(std::make_shared<const probe::ProbeStatistics>());
  return device;
}

}  // namespace zendor::report
