#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

namespace zendor::device {

// Whether a device answers, by its monitor's verdicts: whether any verdict
// came since the start, the latest one, and the latest of each probe kind.
// The device counts once per probe kind it had a verdict of in the global
// available and suspended gauges, and leaves them with Leave or at the end of
// its life, so that the gauges are the sum of the live devices' states. One
// lock keeps them in step.
class Reachability {
 public:
  Reachability();
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // The device starts: no verdict yet.
  void Reset();
  // A verdict of kind ("snmp" or "ping" move that kind's gauges). Nothing
  // once the device has left.
  void Note(std::string_view kind, bool up);
  // Takes the device out of the gauges for good: a verdict still under way
  // when the device stops arrives after it.
  void Leave();

  bool Online() const;
  bool Valid() const;
  // Reachable over SNMP by the latest verdict.
  bool SnmpReady() const;

  // The latest verdict and whether there is one, for the report facts, which
  // only read them.
  std::shared_ptr<std::atomic<bool>> OnlineFact() const { return online_; }
  std::shared_ptr<std::atomic<bool>> ValidFact() const { return valid_; }

 private:
  // Where the device counts for one probe kind.
  enum class Counted { Nowhere, Available, Suspended };

  void Move(std::string_view kind, Counted to);

  mutable std::mutex mutex_;
  Counted snmp_ = Counted::Nowhere;
  Counted ping_ = Counted::Nowhere;
  bool left_ = false;
  // Written under mutex_; shared with the report facts.
  const std::shared_ptr<std::atomic<bool>> online_;
  const std::shared_ptr<std::atomic<bool>> valid_;
};

}  // namespace zendor::device
