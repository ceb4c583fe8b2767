#pragma once

#include "report/device.h"
#include "snmp/object.h"

namespace zendor::report {

// What one run of a report reads; built by the device's report control.
struct State {
  report::Device Device;
  snmp::Objects Objects;
};

}  // namespace zendor::report
