#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"
#include "kit/metrics/handles.h"
#include "kit/metrics/labels.h"
#include "kit/metrics/metric_set.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::metrics {

// What a device's probe reports. Safe for concurrent use.
class ProbeMetricsUpdates {
 public:
  virtual ~ProbeMetricsUpdates() = default;

  // One probe burst or request: its round-trip times, the probes sent, the
  // replies received and, when the probe retries, its retries.
  virtual void Update(const std::vector<std::chrono::nanoseconds>& rtts, std::int64_t sent,
                      std::int64_t received, std::optional<std::int64_t> retries) = 0;

  // The probe's verdict: available on resume, not on suspend.
  virtual void UpdateDeviceState(bool available) = 0;
};

// One probe kind of one device.
struct ProbeMetrics final : ProbeMetricsUpdates {
  kit::metrics::Histogram Rtt_ms;  // whole microseconds, whatever the name says
  kit::metrics::Counter Sent;
  kit::metrics::Counter Received;
  kit::metrics::Counter Retry;
  kit::metrics::Gauge Available;

  static const kit::metrics::SetDeclaration<ProbeMetrics>& Declaration();

  void Update(const std::vector<std::chrono::nanoseconds>& rtts, std::int64_t sent,
              std::int64_t received, std::optional<std::int64_t> retries) override;
  void UpdateDeviceState(bool available) override;
};

// Registers the set labelled with the device labels plus activity_type = kind
// ("ping" or "snmp"); labels itself is left as it is.
kit::errors::Result<std::shared_ptr<ProbeMetrics>> NewProbeMetrics(
    const kit::metrics::Manager& manager, const kit::metrics::Labels& labels,
    std::string_view kind);

}  // namespace zendor::metrics
