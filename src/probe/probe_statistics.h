#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zendor::probe {

// The result of one reachability probe: an ICMP echo burst or one SNMP GET.
// Never changed once published.
struct ProbeStatistics {
  std::int64_t PacketsRecv = 0;
  std::int64_t PacketsSent = 0;
  double PacketLoss = 0;  // echo burst: fraction 0 to 1; SNMP probe: percentage 0 to 100
  std::optional<boost::asio::ip::address> IPAddr;  // the pinged address; none for SNMP
  std::string Addr;                                // the host as configured; empty for SNMP
  std::vector<std::chrono::nanoseconds> Rtts;
  std::chrono::nanoseconds MinRtt{0};
  std::chrono::nanoseconds MaxRtt{0};
  std::chrono::nanoseconds AvgRtt{0};
  std::chrono::nanoseconds StdDevRtt{0};  // sample deviation (divisor n - 1)
};

// Sets Rtts and their minimum, maximum, mean and sample standard deviation,
// the last two truncated to whole nanoseconds. Figures that need more times
// than there are stay zero: all of them without any time, the deviation with one.
void SetRoundTrips(ProbeStatistics& stats, std::vector<std::chrono::nanoseconds> rtts);

}  // namespace zendor::probe
