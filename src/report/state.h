#pragma once

#include "report/device.h"
#include "script/bridge.h"
#include "snmp/object.h"

namespace zendor::report {

// What one run of a report reads; built by the device's report control.
struct State {
  report::Device Device;
  // The device as the report's script reaches it; must outlive the run.
  script::Bridge* Bridge = nullptr;
  snmp::Objects Objects;
  // A run on request exports what the objects hold, whether or not an
  // earlier run exported it already.
  bool Triggered = false;
};

}  // namespace zendor::report
