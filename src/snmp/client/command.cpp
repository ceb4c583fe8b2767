/*
 * Serialises calls to a caller's collector with one mutex, so once CutOff returns no further call
 * reaches the collector and each later call yields errShutdown.
 */
#include "snmp/client/command.h"

namespace zendor::snmp::client {

kit::errors::Error GuardedCollector::operator()(const snmplib::Variable& pdu) {
  std::lock_guard lock(mutex_);
  return CallLocked(pdu);
}

kit::errors::Error GuardedCollector::CallLocked(const snmplib::Variable& pdu) {
  if (cut_off_) return errShutdown;
  if (!collect_) return {};
  return collect_(pdu);
}

void GuardedCollector::CutOff() {
  std::lock_guard lock(mutex_);
  cut_off_ = true;
}

}  // namespace zendor::snmp::client
