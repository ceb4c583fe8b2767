/*
 * Keeps a device's latest reachability verdict and where the device counts, per probe kind, in the
 * global available and suspended gauges. Note, Reset and Leave all take mutex_ and go through
 * Move, which decrements the gauge the device leaves before incrementing the one it enters. This
 * way each device adds at most one per kind. Once left_ is set, Note does nothing more.
 */
#include "device/reachability.h"

#include "device/device_like.h"
#include "metrics/global_metrics.h"

namespace zendor::device {

Reachability::Reachability()
    : online_(std::make_shared<std::atomic<bool>>(false)),
      valid_(std::make_shared<std::atomic<bool>>(false)) {}

// Destruction leaves the gauges, so a device that is gone never stays counted.
Reachability::~Reachability() { Leave(); }

void Reachability::Reset() {
  std::lock_guard lock(mutex_);
  online_->store(false);
  valid_->store(false);
  Move(kProbeSNMP, Counted::Nowhere);
  Move(kProbePing, Counted::Nowhere);
}

void Reachability::Note(std::string_view kind, bool up) {
  std::lock_guard lock(mutex_);
  if (left_) return;
  online_->store(up);
  valid_->store(true);
  Move(kind, up ? Counted::Available : Counted::Suspended);
}

void Reachability::Leave() {
  std::lock_guard lock(mutex_);
  left_ = true;
  Move(kProbeSNMP, Counted::Nowhere);
  Move(kProbePing, Counted::Nowhere);
}

// Under mutex_.
void Reachability::Move(std::string_view kind, Counted to) {
  using metrics::GlobalMetric;
  Counted* at = nullptr;
  const kit::metrics::Gauge* available = nullptr;
  const kit::metrics::Gauge* suspended = nullptr;
  if (kind == kProbeSNMP) {
    at = &snmp_;
    available = &GlobalMetric.AvailableSNMPCount;
    suspended = &GlobalMetric.SuspendedSNMPCount;
  } else if (kind == kProbePing) {
    at = &ping_;
    available = &GlobalMetric.AvailablePingCount;
    suspended = &GlobalMetric.SuspendedPingCount;
  } else {
    // Other kinds move no gauge, though Note has already stored them as the latest verdict.
    return;
  }
  // Staying in the same place changes nothing, so repeated verdicts of one kind count once.
  if (*at == to) return;
  if (*at == Counted::Available) available->Dec();
  if (*at == Counted::Suspended) suspended->Dec();
  if (to == Counted::Available) available->Inc();
  if (to == Counted::Suspended) suspended->Inc();
  *at = to;
}

bool Reachability::Online() const { return online_->load(); }

bool Reachability::Valid() const { return valid_->load(); }

bool Reachability::SnmpReady() const {
  std::lock_guard lock(mutex_);
  return snmp_ == Counted::Available;
}

}  // namespace zendor::device
