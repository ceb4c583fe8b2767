#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace zendor::probe {
struct ProbeStatistics;
}

namespace zendor::report {

// The facts of one device that its reports read. The flags and the probe
// statistics are shared with the device's reachability monitor, which
// replaces them while reports run.
struct Device {
  std::string Name;
  std::string Host;
  std::string DeviceId;
  std::shared_ptr<std::atomic<bool>> Online;
  std::shared_ptr<std::atomic<bool>> OnlineIsValid;
  // Always holds statistics: all zero before the first probe.
  std::shared_ptr<std::atomic<std::shared_ptr<const probe::ProbeStatistics>>> Ping;
};

// A device with both flags false and zero probe statistics.
Device NewDevice(std::string name, std::string host, std::string device_id);

}  // namespace zendor::report
