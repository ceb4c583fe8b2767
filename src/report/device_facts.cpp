/*
 * Answers config and status keys from the current state's device; neither source reads the row.
 * Config keys give the device's id, host or name. Status keys give the online flags or one figure
 * of the latest probe statistics. An unknown key gives an empty string.
 */
#include "report/device_facts.h"

#include <chrono>
#include <cstdint>

#include "probe/probe_statistics.h"

namespace zendor::report {

namespace {

// A reading that carries only a value.
Reading Fact(convert::Value value) { return Reading{std::move(value), {}, {}}; }

// Truncates toward zero: 1,999 ns gives 1 µs.
std::int64_t Micros(std::chrono::nanoseconds rtt) {
  return std::chrono::duration_cast<std::chrono::microseconds>(rtt).count();
}

}  // namespace

std::optional<Reading> ConfigSource::Get(const State& state, const Row&) const {
  const Device& device = state.Device;
  if (key_ == "device.id") return Fact(device.DeviceId);
  if (key_ == "device.host") return Fact(device.Host);
  if (key_ == "device.name") return Fact(device.Name);
  return Fact(std::string());
}

std::optional<Reading> StatusSource::Get(const State& state, const Row&) const {
  const Device& device = state.Device;
  if (key_ == "device.online") {
    // While the online flag is not valid, there is no reading at all rather than false.
    if (!device.OnlineIsValid->load()) return std::nullopt;
    return Fact(device.Online->load());
  }
  if (key_ == "device.online.valid") return Fact(device.OnlineIsValid->load());
  // One load gives a snapshot that the shared pointer keeps alive while the monitor may replace
  // it.
  const std::shared_ptr<const probe::ProbeStatistics> ping = device.Ping->load();
  // Loss is given in the scale of whichever probe produced it.
  if (key_ == "ping.loss") return Fact(ping->PacketLoss);
  if (key_ == "ping.sent") return Fact(ping->PacketsSent);
  if (key_ == "ping.rtt.min") return Fact(convert::Signed64{Micros(ping->MinRtt)});
  if (key_ == "ping.rtt.max") return Fact(convert::Signed64{Micros(ping->MaxRtt)});
  if (key_ == "ping.rtt.avg") return Fact(convert::Signed64{Micros(ping->AvgRtt)});
  if (key_ == "ping.rtt.stdev") return Fact(convert::Signed64{Micros(ping->StdDevRtt)});
  return Fact(std::string());
}

}  // namespace zendor::report
