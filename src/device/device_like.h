#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "feature/feature.h"
#include "lib/kit/errors/error.h"
#include "metrics/probe_metrics.h"

namespace zendor::device {

// The probe kinds: an SNMP GET of sysObjectID.0, or an ICMP echo burst.
inline constexpr std::string_view kProbeSNMP = "snmp";
inline constexpr std::string_view kProbePing = "ping";

// What the reachability monitor needs of its device.
class DeviceLike {
 public:
  virtual ~DeviceLike() = default;

  // The device's set for the probe kind; none, without an error, when it has
  // no such set.
  virtual kit::errors::Result<std::shared_ptr<metrics::ProbeMetricsUpdates>> GetHealthMetrics(
      std::string_view kind) const = 0;
  virtual std::string GetName() const = 0;
  virtual bool HasFeature(const feature::Feature& feature) const = 0;
  // Whether the probe kind is switched on in the device's settings.
  virtual bool IsEnabled(std::string_view kind) const = 0;
  // The verdicts: reachable again, or unreachable.
  virtual void Resume(std::string_view kind) = 0;
  virtual void Suspend(std::string_view kind) = 0;
};

}  // namespace zendor::device
