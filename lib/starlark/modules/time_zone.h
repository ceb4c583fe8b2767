// Time zones from the system zone database (TZif files under /usr/share/zoneinfo).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace starlark::modules {

struct ZoneType {
  int32_t offset = 0;  // seconds east of UTC
  bool dst = false;
  std::string abbr;
};

// A daylight-saving rule of a POSIX TZ string, for instants after the last transition.
struct ZoneRule {
  ZoneType std_type, dst_type;
  struct Date {
    int month = 0, week = 0, weekday = 0;  // Mm.w.d
    int32_t time = 7200;                   // local seconds after midnight
  } start, end;
};

class Zone {
 public:
  // A zone with one fixed offset.
  Zone(std::string name, ZoneType type);
  const std::string& Name() const { return name_; }
  // The local time type in force at the instant unix (seconds since the epoch).
  ZoneType Lookup(int64_t unix) const;
  // The instant at which local wall-clock seconds (counted as if UTC) occur in this zone.
  int64_t FromLocal(int64_t local) const;

  // The zone called name ("UTC", "Local" or a database name such as "Europe/Berlin"), shared
  // and cached; null when there is no such zone.
  static std::shared_ptr<const Zone> Load(std::string_view name);
  static std::shared_ptr<const Zone> Utc();

 private:
  friend std::shared_ptr<const Zone> ParseTZif(std::string name, std::string_view data);
  Zone() = default;
  std::string name_;
  std::vector<int64_t> transitions_;
  std::vector<uint8_t> type_of_;  // index into types_ per transition
  std::vector<ZoneType> types_;
  bool has_rule_ = false;
  ZoneRule rule_;
};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, day may overflow).
int64_t DaysFromCivil(int64_t y, int m, int64_t d);
struct Civil {
  int64_t year;
  int month, day;
};
Civil CivilFromDays(int64_t days);

}  // namespace starlark::modules
