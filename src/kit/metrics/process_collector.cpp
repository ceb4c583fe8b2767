/*
 * Reads this process's figures from procfs and getrlimit on every Collect, turning each into a
 * one-series family through the ConstMetric constants. Collect runs four independent readers in
 * turn. Each reader appends only the figures it could read and returns quietly on failure, so
 * Collect itself never reports an error. Describe lists all nine constants, whether or not a given
 * Collect yields them.
 */
#include "kit/metrics/process_collector.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

#include "lib/kit/file/read.h"
#include "kit/metrics/proc_family.h"

namespace zendor::kit::metrics {
namespace {

using prometheus::MetricType;

constexpr ConstMetric kCpu{"process_cpu_seconds_total",
                           "Total user and system CPU time spent in seconds.",
                           MetricType::Counter};
constexpr ConstMetric kOpenFds{"process_open_fds", "Number of open file descriptors.",
                               MetricType::Gauge};
constexpr ConstMetric kMaxFds{"process_max_fds", "Maximum number of open file descriptors.",
                              MetricType::Gauge};
constexpr ConstMetric kVsize{"process_virtual_memory_bytes", "Virtual memory size in bytes.",
                             MetricType::Gauge};
constexpr ConstMetric kMaxVsize{"process_virtual_memory_max_bytes",
                                "Maximum amount of virtual memory available in bytes.",
                                MetricType::Gauge};
constexpr ConstMetric kRss{"process_resident_memory_bytes", "Resident memory size in bytes.",
                           MetricType::Gauge};
constexpr ConstMetric kStartTime{"process_start_time_seconds",
                                 "Start time of the process since unix epoch in seconds.",
                                 MetricType::Gauge};
constexpr ConstMetric kNetIn{"process_network_receive_bytes_total",
                             "Number of bytes received by the process over the network.",
                             MetricType::Counter};
constexpr ConstMetric kNetOut{"process_network_transmit_bytes_total",
                              "Number of bytes sent by the process over the network.",
                              MetricType::Counter};

// Moves the file text out on success; any read failure becomes nullopt.
std::optional<std::string> ReadFile(const char* path) {
  auto text = file::ReadWholeFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Splits on runs of whitespace; blank input gives no fields.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::istringstream in{std::string(line)};
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// Accepts only text that parses whole: "12" gives 12, while "12x" or an empty view gives nothing.
std::optional<double> Number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> BootTime() {
  auto stat = ReadFile("/proc/stat");
  if (!stat) return std::nullopt;
  std::istringstream lines(*stat);
  for (std::string line; std::getline(lines, line);) {
    // substr(6) drops the "btime " prefix, so only the boot time in seconds since the epoch is
    // parsed.
    if (line.starts_with("btime ")) return Number(std::string_view(line).substr(6));
  }
  return std::nullopt;
}

// CPU time, memory and start time from /proc/self/stat.
void CollectStat(std::vector<prometheus::MetricFamily>& out) {
  auto stat = ReadFile("/proc/self/stat");
  if (!stat) return;
  // The command name in parentheses may hold blanks; fields are counted after it.
  const size_t paren = stat->rfind(')');
  if (paren == std::string::npos) return;
  const std::vector<std::string> fields = Fields(std::string_view(*stat).substr(paren + 1));
  // Field 24 is the last one read, at index 24 - 3 = 21, so at least 22 fields are needed.
  if (fields.size() < 22) return;
  // fields[0] is the third field of the line, the state.
  auto field = [&fields](size_t number) { return Number(fields[number - 3]); };
  const auto utime = field(14), stime = field(15), start = field(22), vsize = field(23),
             rss = field(24);
  // utime, stime and the start time are counted in clock ticks; dividing by the tick rate gives
  // seconds, e.g. 250 ticks at 100 per second is 2.5.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (utime && stime) out.push_back(kCpu.With((*utime + *stime) / ticks));
  if (vsize) out.push_back(kVsize.With(*vsize));
  // rss is counted in pages, so it is scaled by the page size to give bytes.
  if (rss) out.push_back(kRss.With(*rss * static_cast<double>(sysconf(_SC_PAGESIZE))));
  if (const auto boot = BootTime(); boot && start) {
    // The start time is the boot time plus the seconds after boot at which the process started.
    out.push_back(kStartTime.With(*boot + *start / ticks));
  }
}

void CollectFds(std::vector<prometheus::MetricFamily>& out) {
  std::error_code ec;
  double open = 0;
  // Entries are counted one by one. An error while opening or advancing ends the loop with ec set,
  // and the figure is then dropped rather than reported as a partial count.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++open;
  }
  if (!ec) out.push_back(kOpenFds.With(open));
}

void CollectLimits(std::vector<prometheus::MetricFamily>& out) {
  rlimit limit{};
  // Each limit is read separately and reports its soft value, rlim_cur; a failed call omits only
  // that figure.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    out.push_back(kMaxFds.With(static_cast<double>(limit.rlim_cur)));
  }
  if (getrlimit(RLIMIT_AS, &limit) == 0) {
    out.push_back(kMaxVsize.With(static_cast<double>(limit.rlim_cur)));
  }
}

// InOctets and OutOctets of the "IpExt:" lines of /proc/self/net/netstat.
void CollectNetwork(std::vector<prometheus::MetricFamily>& out) {
  auto netstat = ReadFile("/proc/self/net/netstat");
  if (!netstat) return;
  std::istringstream lines(*netstat);
  std::vector<std::string> names;
  // IpExt lines come in pairs. The first one seen is taken as the column names and the next one as
  // their values.
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("IpExt:")) continue;
    if (names.empty()) {
      names = Fields(line);
      continue;
    }
    const std::vector<std::string> values = Fields(line);
    // Index 0 is the "IpExt:" tag on both lines, so columns start at 1. Values are matched to
    // names by position, and an unparsable value is skipped.
    for (size_t i = 1; i < names.size() && i < values.size(); ++i) {
      const auto value = Number(values[i]);
      if (!value) continue;
      if (names[i] == "InOctets") out.push_back(kNetIn.With(*value));
      if (names[i] == "OutOctets") out.push_back(kNetOut.With(*value));
    }
    // Only the first pair of IpExt lines is read.
    return;
  }
}

class ProcessCollector final : public Collector {
 public:
  std::vector<Desc> Describe() const override {
    std::vector<Desc> descs;
    for (const ConstMetric* metric :
         {&kCpu, &kOpenFds, &kMaxFds, &kVsize, &kMaxVsize, &kRss, &kStartTime, &kNetIn, &kNetOut}) {
      descs.push_back(metric->Describe());
    }
    return descs;
  }

  errors::Error Collect(std::vector<prometheus::MetricFamily>& out) const override {
    CollectStat(out);
    CollectFds(out);
    CollectLimits(out);
    CollectNetwork(out);
    return {};
  }
};

}  // namespace

// Each call returns a new collector; it keeps no state between gatherings.
std::shared_ptr<Collector> NewProcessCollector() { return std::make_shared<ProcessCollector>(); }

}  // namespace zendor::kit::metrics
