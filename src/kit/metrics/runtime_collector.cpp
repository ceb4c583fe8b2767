/*
 * Reports three gauges of the running process on every collection: its OS thread count, read from
 * /proc/self/status, and two heap figures taken from system::GetHeap. Describe always lists all
 * three. Collect always emits the two heap gauges, adds the thread gauge only when it can be read,
 * and returns no error.
 */
#include "kit/metrics/runtime_collector.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <string>

#include "lib/kit/file/read.h"
#include "kit/metrics/proc_family.h"
#include "system/heap.h"

namespace zendor::kit::metrics {
namespace {

using prometheus::MetricType;

constexpr ConstMetric kThreads{"runtime_threads", "Number of OS threads of the process.",
                               MetricType::Gauge};
constexpr ConstMetric kHeapAlloc{"runtime_heap_alloc_bytes",
                                 "Bytes of heap memory held by live allocations.",
                                 MetricType::Gauge};
constexpr ConstMetric kHeapSys{"runtime_heap_sys_bytes",
                               "Bytes of heap memory obtained from the system.",
                               MetricType::Gauge};

// Uses the first line starting with Threads:, skips blanks after its eight-character prefix and
// parses the number; an unreadable file, a missing line or a failed parse all give nullopt.
std::optional<double> Threads() {
  auto text = file::ReadWholeFile("/proc/self/status");
  if (!text) return std::nullopt;
  std::istringstream status(*text);
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Threads:")) continue;
    std::string_view text = std::string_view(line).substr(8);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    double threads = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threads);
    if (ec == std::errc()) return threads;
    break;
  }
  return std::nullopt;
}

class RuntimeCollector final : public Collector {
 public:
  std::vector<Desc> Describe() const override {
    return {kThreads.Describe(), kHeapAlloc.Describe(), kHeapSys.Describe()};
  }

  errors::Error Collect(std::vector<prometheus::MetricFamily>& out) const override {
    const system::Heap heap = system::GetHeap();
    // Mapped is counted in both figures: alloc adds it to InUse, sys adds it to Arena.
    out.push_back(kHeapAlloc.With(static_cast<double>(heap.InUse + heap.Mapped)));
    out.push_back(kHeapSys.With(static_cast<double>(heap.Arena + heap.Mapped)));
    if (const auto threads = Threads()) out.push_back(kThreads.With(*threads));
    return {};
  }
};

}  // namespace

std::shared_ptr<Collector> NewRuntimeCollector() { return std::make_shared<RuntimeCollector>(); }

}  // namespace zendor::kit::metrics
