#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "lib/kit/errors/error.h"

namespace zendor::system {

// Load averages over 1, 5 and 15 minutes.
struct Load {
  double Loadavg1 = 0;
  double Loadavg5 = 0;
  double Loadavg15 = 0;
};

// The kernel's memory report, in bytes.
struct Memory {
  std::uint64_t Total = 0;
  std::uint64_t Used = 0;
  std::uint64_t Buffers = 0;
  std::uint64_t Cached = 0;
  std::uint64_t Free = 0;
  std::uint64_t Available = 0;
  std::uint64_t Active = 0;
  std::uint64_t Inactive = 0;
  std::uint64_t SwapTotal = 0;
  std::uint64_t SwapUsed = 0;
  std::uint64_t SwapCached = 0;
  std::uint64_t SwapFree = 0;
  std::uint64_t Mapped = 0;
  std::uint64_t Shmem = 0;
  std::uint64_t Slab = 0;
  std::uint64_t PageTables = 0;
  std::uint64_t Committed = 0;
  std::uint64_t VmallocUsed = 0;
  // Whether the kernel reports available memory; Used is Total less
  // Available when it does, else Total less Free, Buffers and Cached.
  bool MemAvailableEnabled = false;
};

// One sample of the host's figures. All zero means "no sample".
struct Stats {
  system::Load Load;
  system::Memory Memory;
  std::chrono::nanoseconds Uptime{0};
};

// One sample from "loadavg", "meminfo" and "uptime" under proc_root, read in
// that order; the first failure is the result.
kit::errors::Result<Stats> Statistics(const std::filesystem::path& proc_root = "/proc");

// Objects keyed by the field names in declaration order; Uptime in nanoseconds.
void to_json(nlohmann::ordered_json& json, const Load& load);
void to_json(nlohmann::ordered_json& json, const Memory& memory);
void to_json(nlohmann::ordered_json& json, const Stats& stats);

}  // namespace zendor::system

// "load=0.50,free=1024.00MB,uptime=1m30s": the 5-minute load, free memory in
// MiB and the uptime's duration text.
template <>
struct fmt::formatter<zendor::system::Stats> : fmt::formatter<std::string_view> {
  auto format(const zendor::system::Stats& stats, fmt::format_context& ctx) const
      -> decltype(ctx.out());
};
