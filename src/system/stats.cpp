/*
 * Builds one Stats sample by parsing three proc text files: loadavg's first three numbers,
 * meminfo's named kB lines and uptime's first number. Statistics calls the three readers in turn
 * and returns the first error unchanged. Each reader passes on its file's read error as it is, or
 * gives an "unexpected content" error when its leading numbers do not parse. The to_json overloads
 * and the fmt formatter turn a sample into ordered JSON and log text.
 */
#include "system/stats.h"

#include <charconv>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/kit/file/read.h"
#include "lib/kit/gotext/duration.h"

namespace zendor::system {
namespace {

namespace errors = kit::errors;

errors::Result<std::string> ReadFile(const std::filesystem::path& path) {
  return kit::file::ReadWholeFile(path.string());
}

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Reads a decimal number at the start of text (after blanks) and drops it from text.
template <class Number>
bool TakeNumber(std::string_view& text, Number& value) {
  text = SkipBlanks(text);
  // from_chars takes no leading whitespace or '+', hence SkipBlanks first; on failure text keeps
  // everything but the dropped blanks.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  // What follows the number stays in text, so calls chain: "0.25 0.50 0.75 1/1 1" yields 0.25, 0.5
  // and 0.75 and leaves " 1/1 1".
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

errors::Error Malformed(const std::filesystem::path& path) {
  return errors::Errorf("unexpected content in {}", path.string());
}

errors::Result<Load> ReadLoad(const std::filesystem::path& proc_root) {
  const auto path = proc_root / "loadavg";
  auto content = ReadFile(path);
  if (!content) return tl::unexpected(content.error());
  std::string_view text = *content;
  Load load;
  if (!TakeNumber(text, load.Loadavg1) || !TakeNumber(text, load.Loadavg5) ||
      !TakeNumber(text, load.Loadavg15)) {
    return tl::unexpected(Malformed(path));
  }
  return load;
}

// Subtraction that stops at zero, since meminfo's figures need not add up: Less(100, 150) is 0,
// not a wrapped huge number.
std::uint64_t Less(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

errors::Result<Memory> ReadMemory(const std::filesystem::path& proc_root) {
  auto content = ReadFile(proc_root / "meminfo");
  if (!content) return tl::unexpected(content.error());
  Memory memory;
  const std::pair<std::string_view, std::uint64_t*> figures[] = {
      {"MemTotal", &memory.Total},       {"MemFree", &memory.Free},
      {"MemAvailable", &memory.Available}, {"Buffers", &memory.Buffers},
      {"Cached", &memory.Cached},        {"Active", &memory.Active},
      {"Inactive", &memory.Inactive},    {"SwapCached", &memory.SwapCached},
      {"SwapTotal", &memory.SwapTotal},  {"SwapFree", &memory.SwapFree},
      {"Mapped", &memory.Mapped},        {"Shmem", &memory.Shmem},
      {"Slab", &memory.Slab},            {"PageTables", &memory.PageTables},
      {"Committed_AS", &memory.Committed}, {"VmallocUsed", &memory.VmallocUsed},
  };
  std::string_view rest = *content;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline empties rest and ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::size_t colon = line.find(':');
    // Lines without a colon are skipped rather than treated as malformed.
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    // Names must match exactly, so "Active(anon)" sets nothing and only the plain "Active" line
    // counts.
    for (auto [figure, target] : figures) {
      if (figure != name) continue;
      // Values are in kB; a value that does not read as a number stays zero.
      std::uint64_t kilobytes = 0;
      if (TakeNumber(value, kilobytes)) *target = kilobytes * 1024;
      // Set whenever the MemAvailable line is present, even if its value fails to parse.
      if (name == "MemAvailable") memory.MemAvailableEnabled = true;
    }
  }
  memory.SwapUsed = Less(memory.SwapTotal, memory.SwapFree);
  // With Total 1000, Free 100, Buffers 50 and Cached 200 kB: 1000-100-50-200 = 650 kB, or 1000-600
  // = 400 kB given MemAvailable 600. Each step stops at zero, so Free 900 gives 0.
  memory.Used = memory.MemAvailableEnabled
                    ? Less(memory.Total, memory.Available)
                    : Less(Less(Less(memory.Total, memory.Free), memory.Buffers), memory.Cached);
  return memory;
}

errors::Result<std::chrono::nanoseconds> ReadUptime(const std::filesystem::path& proc_root) {
  const auto path = proc_root / "uptime";
  auto content = ReadFile(path);
  if (!content) return tl::unexpected(content.error());
  std::string_view text = *content;
  // Only the first number, the seconds since boot, is read; 90.5 becomes 90,500,000,000 ns, with
  // any part below a nanosecond dropped by duration_cast.
  double seconds = 0;
  if (!TakeNumber(text, seconds)) return tl::unexpected(Malformed(path));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

kit::errors::Result<Stats> Statistics(const std::filesystem::path& proc_root) {
  Stats stats;
  // A later reader is never reached once an earlier one fails.
  auto load = ReadLoad(proc_root);
  if (!load) return tl::unexpected(load.error());
  stats.Load = *load;
  auto memory = ReadMemory(proc_root);
  if (!memory) return tl::unexpected(memory.error());
  stats.Memory = *memory;
  auto uptime = ReadUptime(proc_root);
  if (!uptime) return tl::unexpected(uptime.error());
  stats.Uptime = *uptime;
  return stats;
}

void to_json(nlohmann::ordered_json& json, const Load& load) {
  json = {{"Loadavg1", load.Loadavg1}, {"Loadavg5", load.Loadavg5}, {"Loadavg15", load.Loadavg15}};
}

void to_json(nlohmann::ordered_json& json, const Memory& m) {
  json = {{"Total", m.Total},
          {"Used", m.Used},
          {"Buffers", m.Buffers},
          {"Cached", m.Cached},
          {"Free", m.Free},
          {"Available", m.Available},
          {"Active", m.Active},
          {"Inactive", m.Inactive},
          {"SwapTotal", m.SwapTotal},
          {"SwapUsed", m.SwapUsed},
          {"SwapCached", m.SwapCached},
          {"SwapFree", m.SwapFree},
          {"Mapped", m.Mapped},
          {"Shmem", m.Shmem},
          {"Slab", m.Slab},
          {"PageTables", m.PageTables},
          {"Committed", m.Committed},
          {"VmallocUsed", m.VmallocUsed},
          {"MemAvailableEnabled", m.MemAvailableEnabled}};
}

void to_json(nlohmann::ordered_json& json, const Stats& stats) {
  // Uptime goes out as a plain count of nanoseconds: 90 s is 90000000000.
  json = {{"Load", stats.Load}, {"Memory", stats.Memory}, {"Uptime", stats.Uptime.count()}};
}

}  // namespace zendor::system

auto fmt::formatter<zendor::system::Stats>::format(const zendor::system::Stats& stats,
                                                   fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
  // Bytes divided by 1024 twice: 1073741824 gives 1024.00, printed with two decimals after the MB
  // label's number.
  const double free_mb = static_cast<double>(stats.Memory.Free) / 1024 / 1024;
  return fmt::format_to(ctx.out(), "load={:.2f},free={:.2f}MB,uptime={}", stats.Load.Loadavg5,
                        free_mb, zendor::kit::gotext::FormatDuration(stats.Uptime));
}
