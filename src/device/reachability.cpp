#include "device/reachability.h"

#include "device/device_like.h"
#include "metrics/global_metrics.h"

namespace zendor::device {

Reachability::Reachability()
    : online_(std::make_shared<std::atomic<bool>>(false)),
      valid_(std::make_shared<std::atomic<bool>>(false)) {}

void Reachability::Reset() {
  std::lock_guard lock(mutex_);
  online_->store(false);
  valid_->store(false);
}

void Reachability::Note(std::string_view kind, bool up) {
  using metrics::GlobalMetric;
  std::lock_guard lock(mutex_);
  const bool wasValid = valid_->load();
  online_->store(up);
  valid_->store(true);
  bool* last = nullptr;
  const kit::metrics::Gauge* available = nullptr;
  const kit::metrics::Gauge* suspended = nullptr;
  if (kind == kProbeSNMP) {
    last = &snmpUp_;
    available = &GlobalMetric.AvailableSNMPCount;
    suspended = &GlobalMetric.SuspendedSNMPCount;
  } else if (kind == kProbePing) {
    last = &pingUp_;
    available = &GlobalMetric.AvailablePingCount;
    suspended = &GlobalMetric.SuspendedPingCount;
  } else {
    return;
  }
  if (up) {
    if (*last) return;
    *last = true;
    available->Inc();
    if (wasValid) suspended->Dec();
  } else if (!wasValid) {
    suspended->Inc();
  } else if (*last) {
    *last = false;
    suspended->Inc();
    available->Dec();
  }
}

void Reachability::Leave(bool snmp, bool ping) {
  using metrics::GlobalMetric;
  std::lock_guard lock(mutex_);
  if (!valid_->load()) return;
  if (snmp) (snmpUp_ ? GlobalMetric.AvailableSNMPCount : GlobalMetric.SuspendedSNMPCount).Dec();
  if (ping) (pingUp_ ? GlobalMetric.AvailablePingCount : GlobalMetric.SuspendedPingCount).Dec();
}

bool Reachability::Online() const { return online_->load(); }

bool Reachability::Valid() const { return valid_->load(); }

bool Reachability::SnmpReady() const {
  std::lock_guard lock(mutex_);
  return snmpUp_ && valid_->load();
}

}  // namespace zendor::device
