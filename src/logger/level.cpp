/*
 * Parses level text into a Level by case-insensitive name or by decimal rank, and maps levels back
 * to names through one shared table.
 */
#include "logger/level.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace zendor::logger {
namespace {

// Both functions search it front to back; the empty name of NoLevel is what LevelName returns for
// it.
constexpr std::array<std::pair<std::string_view, Level>, 9> kNames{{
    {"trace", Level::Trace},
    {"debug", Level::Debug},
    {"info", Level::Info},
    {"warn", Level::Warn},
    {"error", Level::Error},
    {"fatal", Level::Fatal},
    {"panic", Level::Panic},
    {"", Level::NoLevel},
    {"disabled", Level::Disabled},
}};

// ASCII-only folding, independent of the locale.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

kit::errors::Result<Level> ParseLevel(std::string_view text) {
  auto unknown = [&] {
    return tl::unexpected(kit::errors::Errorf(
        "Unknown Level String: '{}', defaulting to NoLevel", text));
  };
  // The empty name of NoLevel is what entries write, not a level to choose:
  // taking it would silence every line, fatal ones included.
  if (text.empty()) return unknown();
  for (const auto& [name, level] : kNames) {
    if (EqualFold(text, name)) return level;
  }
  std::string_view digits = text;
  bool negative = false;
  // At most one sign is taken; from_chars then takes no sign, so "+-1" fails below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Empty digits ("-") or leftover characters ("1.5" stops at '.') are unknown; a magnitude past
  // uint64 makes from_chars report out of range here.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return unknown();
  }
  constexpr uint64_t kMaxMagnitude = uint64_t{INT64_MAX};
  // Allows one more for negatives, so the magnitude of INT64_MIN passes.
  if (magnitude > kMaxMagnitude + (negative ? 1 : 0)) return unknown();
  int64_t rank = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  // Only int8 ranks fit Level: "128" and "-129" fail here, and the message shows the rank.
  if (rank < INT8_MIN || rank > INT8_MAX) {
    return tl::unexpected(kit::errors::Errorf(
        "Out-Of-Bounds Level: '{}', defaulting to NoLevel", rank));
  }
  return static_cast<Level>(rank);
}

std::string_view LevelName(Level level) {
  for (const auto& [name, named] : kNames) {
    if (named == level) return name;
  }
  return {};
}

}  // namespace zendor::logger
