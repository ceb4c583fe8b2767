#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

namespace zendor::device {

// Whether a device answers, by its monitor's verdicts: whether any verdict
// came since the start, the latest one, and the latest of each probe kind as
// the global available and suspended gauges count it. One lock keeps them in
// step; the gauges count the device once per probe kind.
class Reachability {
 public:
  Reachability();

  // The device starts: no verdict yet.
  void Reset();
  // A verdict of kind ("snmp" or "ping" move that kind's gauges).
  void Note(std::string_view kind, bool up);
  // Takes the device out of the gauges of the kinds it probes.
  void Leave(bool snmp, bool ping);

  bool Online() const;
  bool Valid() const;
  // Reachable over SNMP by the latest verdict.
  bool SnmpReady() const;

  // The latest verdict and whether there is one, for the report facts, which
  // only read them.
  std::shared_ptr<std::atomic<bool>> OnlineFact() const { return online_; }
  std::shared_ptr<std::atomic<bool>> ValidFact() const { return valid_; }

 private:
  mutable std::mutex mutex_;
  bool snmpUp_ = false;
  bool pingUp_ = false;
  // Written under mutex_; shared with the report facts.
  const std::shared_ptr<std::atomic<bool>> online_;
  const std::shared_ptr<std::atomic<bool>> valid_;
};

}  // namespace zendor::device
