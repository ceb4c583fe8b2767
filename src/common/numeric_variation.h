#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "lib/snmp/types.h"

namespace zendor::common {

// Makes a recorded number change on every read. The parameters are set once
// before use; the running state is guarded by the variation's own mutex, so
// concurrent reads each advance it exactly once.
class NumericVariation {
 public:
  std::optional<double> Min;
  std::optional<double> Max;
  std::optional<double> Initial;  // first read; the recorded number when absent
  std::optional<double> Offset;   // added on every later read; 1 when absent

  // A fresh, uninitialised variation with the same parameters.
  std::unique_ptr<NumericVariation> WithSameParameters() const;

  // Advances the state by one read and gives the recorded binding with the
  // running value in the held value's own numeric kind. A binding that holds
  // no number is returned unchanged and leaves the state alone.
  snmplib::Variable Vary(snmplib::Variable recorded);

 private:
  std::mutex mutex_;
  double current_value_ = 0;
  bool initialized_ = false;
};

}  // namespace zendor::common
