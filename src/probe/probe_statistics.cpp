/*
 * Fills the round-trip figures of probe statistics. Every figure is zeroed first, so no earlier
 * value survives. Minimum and maximum come from one pass, the mean from the sum, and the sample
 * deviation from the squared distances to that mean.
 */
#include "probe/probe_statistics.h"

#include <algorithm>
#include <cmath>

namespace zendor::probe {

void SetRoundTrips(ProbeStatistics& stats, std::vector<std::chrono::nanoseconds> rtts) {
  stats.Rtts = std::move(rtts);
  stats.MinRtt = stats.MaxRtt = stats.AvgRtt = stats.StdDevRtt = std::chrono::nanoseconds(0);
  const auto& times = stats.Rtts;
  if (times.empty()) return;
  auto [min, max] = std::minmax_element(times.begin(), times.end());
  stats.MinRtt = *min;
  stats.MaxRtt = *max;

  double n = static_cast<double>(times.size());
  double sum = 0;
  for (auto t : times) sum += static_cast<double>(t.count());
  double mean = sum / n;
  stats.AvgRtt = std::chrono::nanoseconds(static_cast<std::int64_t>(mean));
  if (times.size() < 2) return;
  double squares = 0;
  for (auto t : times) squares += std::pow(static_cast<double>(t.count()) - mean, 2);
  // For 3, 1, 4 and 2 ns: the mean is 2.5 and the squares sum to 5; 5 / 3 gives a root of 1.29,
  // cut to 1 ns.
  stats.StdDevRtt =
      std::chrono::nanoseconds(static_cast<std::int64_t>(std::sqrt(squares / (n - 1))));
}

}  // namespace zendor::probe
