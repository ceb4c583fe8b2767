#pragma once

#include <string_view>

#include "gnmi/tree/publication.h"
#include "script/device.h"
#include "scriptvalue/builder.h"

namespace zendor::script {

// How a running report's script reaches its device. The device implements it;
// a report binds it into the script before every run (Script::Bind). The
// calls come from the one task running the script and read device state under
// that state's own locks.
class Bridge {
 public:
  virtual ~Bridge() = default;

  // The device's configured name, host and device id.
  virtual script::Device GetDevice() const = 0;

  // The current value of the SNMP object polled under oid (a scalar's value, a
  // group's dict, a table's dict of rows); None when the device has no SNMP
  // or no object under that OID.
  virtual void Lookup(std::string_view oid, scriptvalue::ScriptValueBuilder& out) const = 0;

  // A dict from each polled OID text to a dict of its polling figures (name ->
  // float) plus "reports" -> the list of names of the reports using it.
  virtual void PollingMetrics(scriptvalue::ScriptValueBuilder& out) const = 0;

  // The gNMI value state under path; None when the device has no gNMI. Gives
  // the highest publication among the values written (gnmi::tree::
  // Publication), 0 when none.
  virtual gnmi::tree::Publication Select(std::string_view path, bool with_collection_time,
                                         scriptvalue::ScriptValueBuilder& out) const = 0;
};

}  // namespace zendor::script
