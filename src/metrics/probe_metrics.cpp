/*
 * Declares one probe kind's metrics for a device and updates them from probe results: round-trip
 * times into a histogram, sent, received and retry counters, and an availability gauge.
 * NewProbeMetrics adds the kind as a label so that the probe kinds of one device stay apart.
 */
#include "metrics/probe_metrics.h"

#include <string>

#include "metrics/new_set.h"

namespace zendor::metrics {

const kit::metrics::SetDeclaration<ProbeMetrics>& ProbeMetrics::Declaration() {
  using S = ProbeMetrics;
  // Shared by the four entries without buckets; Rtt_ms names its namespace itself because it also
  // sets buckets.
  constexpr kit::metrics::Tags kTags{.namespace_name = "probe"};
  static const kit::metrics::SetDeclaration<S> declaration{
      "zendor::metrics::ProbeMetrics",
      {{"Rtt_ms",
        &S::Rtt_ms,
        {.namespace_name = "probe",
         .buckets = "1000,10000,50000,100000,250000,500000,1000000,2000000"}},
       {"Sent", &S::Sent, kTags},
       {"Received", &S::Received, kTags},
       {"Retry", &S::Retry, kTags},
       {"Available", &S::Available, kTags}}};
  return declaration;
}

void ProbeMetrics::Update(const std::vector<std::chrono::nanoseconds>& rtts, std::int64_t sent,
                          std::int64_t received, std::optional<std::int64_t> retries) {
  Sent.Add(static_cast<double>(sent));
  Received.Add(static_cast<double>(received));
  // Each round trip becomes one observation in whole microseconds, truncated: 1,500,700 ns gives
  // 1500.
  for (const auto rtt : rtts) {
    Rtt_ms.Observe(static_cast<double>(
        std::chrono::duration_cast<std::chrono::microseconds>(rtt).count()));
  }
  // With no value the retry counter is left alone; a value of zero adds 0.
  if (retries) Retry.Add(static_cast<double>(*retries));
}

void ProbeMetrics::UpdateDeviceState(bool available) { Available.Set(available ? 1 : 0); }

kit::errors::Result<std::shared_ptr<ProbeMetrics>> NewProbeMetrics(
    const kit::metrics::Manager& manager, const kit::metrics::Labels& labels,
    std::string_view kind) {
  // A copy, so the caller's labels stay as they were.
  kit::metrics::Labels with_kind = labels;
  with_kind["activity_type"] = std::string(kind);
  return NewLabeledSet<ProbeMetrics>(manager, with_kind);
}

}  // namespace zendor::metrics
