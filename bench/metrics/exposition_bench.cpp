/*
 * Builds one metrics manager holding the global sets and, for 1,000 devices, ping, SNMP probe,
 * SNMP device and gNMI sets with some values recorded. It then times full HTTP exposition through
 * the manager's handler, as plain text and with gzip requested. It also times Gather alone. The
 * counters give the last body size and the number of families gathered.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "kit/metrics/manager.h"
#include "metrics/device_descriptor.h"
#include "metrics/gnmi_device_metrics.h"
#include "metrics/global_metrics.h"
#include "metrics/global_reporting_metrics.h"
#include "metrics/probe_metrics.h"
#include "metrics/snmp_device_metrics.h"

namespace zendor::metrics {
namespace {

constexpr int kDevices = 1000;

// A manager labelled as the host agent labels it, holding the global sets and
// the per-device sets of kDevices devices with some activity on each.
std::shared_ptr<kit::metrics::Manager> PopulatedManager() {
  // Static, so the labels are built once and shared by every PopulatedManager call.
  static kit::metrics::Labels labels{{"agent_id", "8f0c1e2a-agent"},
                                     {"company_id", "100234"},
                                     {"capability", "zendor"},
                                     {"capability_version", "1.4.2"}};
  auto manager = kit::metrics::NewManager(
      {kit::metrics::WithServiceName("zendor"), kit::metrics::WithLabels(labels)});
  (void)InitGlobalMetrics(*manager, "2024.05.1");
  (void)NewGlobalReportMetrics(*manager);
  for (int i = 0; i < kDevices; ++i) {
    const DeviceDescriptor device{"router-" + std::to_string(i),
                                  "10.20." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                                  std::to_string(400000 + i)};
    const auto device_labels = device.Labels("2024.05.1");
    for (const char* kind : {"ping", "snmp"}) {
      auto probe = NewProbeMetrics(*manager, device_labels, kind).value();
      // Latency grows with i, so the devices' values differ.
      probe->Update({std::chrono::microseconds(800 + i), std::chrono::milliseconds(12)}, 2, 2, 0);
      probe->UpdateDeviceState(true);
    }
    auto snmp = NewSnmpDeviceMetrics(*manager, device_labels).value();
    snmp->SnmpFetchCount.Add(i);
    snmp->SnmpSyncTimeElapsedNanos.Add(1.5e9 * i);
    auto gnmi = NewGnmiDeviceMetrics(*manager, NewGnmiDeviceLabels(device, "2024.05.1")).value();
    gnmi->GnmiUpdatesReceived.Add(i);
  }
  return manager;
}

void Exposition(benchmark::State& state, bool gzip) {
  auto manager = PopulatedManager();
  // The handler is obtained once. Each iteration calls it with the same headers, and only the gzip
  // variant sends Accept-Encoding.
  const kit::metrics::HttpHandler handler = manager->Handler();
  std::vector<kit::metrics::HttpHeader> headers;
  if (gzip) headers.push_back({"Accept-Encoding", "gzip"});
  size_t bytes = 0;
  for (auto _ : state) {
    const kit::metrics::HttpResponse response = handler(headers);
    bytes = response.body.size();
    benchmark::DoNotOptimize(response.body.data());
  }
  // Size of the last body, whether text or compressed.
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_ExpositionText(benchmark::State& state) { Exposition(state, false); }
void BM_ExpositionGzip(benchmark::State& state) { Exposition(state, true); }

void BM_Gather(benchmark::State& state) {
  auto manager = PopulatedManager();
  size_t families = 0;
  for (auto _ : state) {
    const auto gathered = manager->Gather();
    families = gathered.families.size();
    benchmark::DoNotOptimize(families);
  }
  state.counters["families"] = static_cast<double>(families);
}

BENCHMARK(BM_ExpositionText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpositionGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gather)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zendor::metrics
