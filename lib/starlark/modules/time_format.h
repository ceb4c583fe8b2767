// Text forms of times and durations in Go's styles: times by a reference layout
// ("2006-01-02T15:04:05Z07:00"), durations as "1h2m3.5s".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/starlark/modules/time_zone.h"

namespace starlark::modules {

// An instant and the zone it is shown in.
struct Instant {
  int64_t sec = 0;   // since the epoch
  int32_t nsec = 0;  // 0..999999999
  std::shared_ptr<const Zone> zone;
};

std::string FormatLayout(const Instant& t, std::string_view layout);

// Parses value by layout; fields without a zone in value are read in loc. The error is the
// message text.
std::optional<Instant> ParseLayout(std::string_view layout, std::string_view value,
                                   const std::shared_ptr<const Zone>& loc, std::string* error);

std::string FormatDuration(int64_t ns);
std::optional<int64_t> ParseDuration(std::string_view text, std::string* error);

}  // namespace starlark::modules
