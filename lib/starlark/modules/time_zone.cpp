/*
 * Reads system TZif files into zones that say which UTC offset holds at any instant. ParseTZif
 * checks the header and, for version 2 and later, skips to the 64-bit block. It fills the
 * transition times, a type index per transition and the type table, then parses the footer's POSIX
 * TZ string into a daylight rule for instants after the last transition. Lookup answers by binary
 * search or by that rule, and FromLocal inverts it for wall-clock times. Load caches zones by name
 * under a mutex and returns shared immutable zones; DaysFromCivil and CivilFromDays convert
 * between day numbers and dates.
 */
#include "lib/starlark/modules/time_zone.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

namespace starlark::modules {

// The year starts in March, so the leap day falls last; January and February count in the previous
// year. Each 400-year era has 146097 days, and 719468 moves the origin from 0000-03-01 to
// 1970-01-01. For 1970-01-01: y=1969, era 4, yoe 369, doy 306, doe 135080, and
// 584388+135080-719468=0.
int64_t DaysFromCivil(int64_t y, int m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. The 1460, 36524 and 146096 terms remove leap days before dividing
// by 365, and mp counts months from March. For day 0: doe 135080, yoe 369, doy 306, mp 10, which
// gives 1970, month 1, day 1.
Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2), m, d};
}

namespace {

// Rounds toward negative infinity, so FloorDiv(-1, 86400) is -1 rather than 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Big-endian cursor over the file. Big and Skip do not check bounds, so callers confirm the size
// with Has first.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  bool Has(size_t n) const { return pos_ + n <= d_.size(); }
  uint64_t Big(int n) {
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | static_cast<uint8_t>(d_[pos_++]);
    return v;
  }
  void Skip(size_t n) { pos_ += n; }
  std::string_view Rest() const { return d_.substr(pos_); }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

// Parses "[+-]hh[:mm[:ss]]" at s, as seconds.
bool ParseClock(std::string_view& s, int32_t& out) {
  int sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  int32_t total = 0;
  // Reads up to three colon-separated parts and stops after the hours if no colon follows. Each
  // part present needs a digit. "-5:30" gives -19800.
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != ':') break;
      s.remove_prefix(1);
    }
    int v = 0, digits = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      v = v * 10 + (s[0] - '0');
      s.remove_prefix(1);
      ++digits;
    }
    if (digits == 0) return false;
    total += v * (part == 0 ? 3600 : part == 1 ? 60 : 1);
  }
  out = sign * total;
  return true;
}

// The <...> form allows digits and signs, so "<+03>" gives "+03". The bare form needs at least
// three letters.
bool ParseAbbr(std::string_view& s, std::string& out) {
  size_t n = 0;
  if (!s.empty() && s[0] == '<') {
    n = s.find('>');
    if (n == std::string_view::npos) return false;
    out = std::string(s.substr(1, n - 1));
    s.remove_prefix(n + 1);
    return true;
  }
  while (n < s.size() && std::isalpha(static_cast<unsigned char>(s[n]))) ++n;
  if (n < 3) return false;
  out = std::string(s.substr(0, n));
  s.remove_prefix(n);
  return true;
}

// Only the "Mm.w.d" form is accepted, so other date forms make ParseRule fail and the zone gets no
// rule. Without "/time", the 7200 default of Date is kept.
bool ParseDate(std::string_view& s, ZoneRule::Date& out) {
  if (s.empty() || s[0] != 'M') return false;
  s.remove_prefix(1);
  int vals[3];
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    int v = 0, digits = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      v = v * 10 + (s[0] - '0');
      s.remove_prefix(1);
      ++digits;
    }
    if (digits == 0) return false;
    vals[k] = v;
  }
  out.month = vals[0];
  out.week = vals[1];
  out.weekday = vals[2];
  if (!s.empty() && s[0] == '/') {
    s.remove_prefix(1);
    if (!ParseClock(s, out.time)) return false;
  }
  // Week 5 stands for the last such weekday of the month, as RuleDay resolves it.
  return out.month >= 1 && out.month <= 12 && out.week >= 1 && out.week <= 5 && out.weekday <= 6;
}

// A POSIX TZ string with daylight saving given by "Mm.w.d" dates.
bool ParseRule(std::string_view s, ZoneRule& rule) {
  // POSIX offsets count west of UTC, hence the negation. In "CET-1CEST,M3.5.0,M10.5.0/3", standard
  // time is +3600 and daylight time defaults to one hour more (+7200). Daylight time runs from the
  // last Sunday of March at 02:00 to the last Sunday of October at 03:00.
  int32_t off = 0;
  if (!ParseAbbr(s, rule.std_type.abbr) || !ParseClock(s, off)) return false;
  rule.std_type.offset = -off;
  if (s.empty()) return false;  // no daylight saving: the last transition type holds
  if (!ParseAbbr(s, rule.dst_type.abbr)) return false;
  rule.dst_type.dst = true;
  rule.dst_type.offset = rule.std_type.offset + 3600;
  if (!s.empty() && s[0] != ',') {
    if (!ParseClock(s, off)) return false;
    rule.dst_type.offset = -off;
  }
  if (s.empty() || s[0] != ',') return false;
  s.remove_prefix(1);
  if (!ParseDate(s, rule.start) || s.empty() || s[0] != ',') return false;
  s.remove_prefix(1);
  return ParseDate(s, rule.end) && s.empty();
}

// Local seconds since the epoch at which date d happens in year y.
int64_t RuleDay(int64_t y, const ZoneRule::Date& d) {
  // Finds the first weekday d on or after the 1st (day 0 being a Thursday), then adds w-1 weeks.
  // Stepping back from the next month's 1st makes week 5 mean the last occurrence.
  int64_t first = DaysFromCivil(y, d.month, 1);
  int64_t wd = ((first + 4) % 7 + 7) % 7;
  int64_t day = first + ((d.weekday - wd) % 7 + 7) % 7 + 7 * (d.week - 1);
  int next_month = d.month == 12 ? 1 : d.month + 1;
  int64_t limit = DaysFromCivil(d.month == 12 ? y + 1 : y, next_month, 1);
  while (day >= limit) day -= 7;
  return day * 86400 + d.time;
}

// Any failure yields "", which ParseTZif rejects through its 44-byte check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::shared_ptr<const Zone> ParseTZif(std::string name, std::string_view data) {
  Reader r(data);
  // The 44-byte header holds the magic, a version byte, 15 reserved bytes and six 4-byte counts.
  if (!r.Has(44) || data.substr(0, 4) != "TZif") return nullptr;
  char version = data[4];
  // Moves past the magic, version and reserved bytes (4+1+15) to the counts.
  r.Skip(20);
  uint64_t counts[6];
  for (auto& c : counts) c = r.Big(4);
  int tsize = 4;
  if (version >= '2') {
    // Skip the 32-bit block for the 64-bit one that follows.
    r.Skip(counts[3] * 5 + counts[4] * 6 + counts[5] + counts[2] * 8 + counts[1] + counts[0]);
    if (!r.Has(44)) return nullptr;
    r.Skip(20);
    for (auto& c : counts) c = r.Big(4);
    tsize = 8;
  }
  auto [isut, isstd, leap, timecnt, typecnt, charcnt] =
      std::tuple(counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
  // Checks that the whole data block is present because Reader reads unchecked. Rejecting zero
  // types keeps types_.front() valid in Lookup.
  if (typecnt == 0 || !r.Has(timecnt * (tsize + 1) + typecnt * 6 + charcnt + leap * (tsize + 4) + isstd + isut)) {
    return nullptr;
  }
  std::shared_ptr<Zone> z(new Zone());
  z->name_ = std::move(name);
  for (uint64_t k = 0; k < timecnt; ++k) {
    uint64_t v = r.Big(tsize);
    // 32-bit times pass through int32_t, so times before 1970 keep their sign.
    z->transitions_.push_back(tsize == 8 ? static_cast<int64_t>(v) : static_cast<int32_t>(v));
  }
  for (uint64_t k = 0; k < timecnt; ++k) {
    uint8_t t = static_cast<uint8_t>(r.Big(1));
    // Rejects an index past the type table, so Lookup can index types_ directly.
    if (t >= typecnt) return nullptr;
    z->type_of_.push_back(t);
  }
  std::vector<uint8_t> abbr_index;
  for (uint64_t k = 0; k < typecnt; ++k) {
    ZoneType t;
    t.offset = static_cast<int32_t>(r.Big(4));
    t.dst = r.Big(1) != 0;
    abbr_index.push_back(static_cast<uint8_t>(r.Big(1)));
    z->types_.push_back(t);
  }
  std::string_view chars = r.Rest().substr(0, charcnt);
  for (uint64_t k = 0; k < typecnt; ++k) {
    // An out-of-range index leaves the abbreviation empty. Otherwise the abbreviation runs up to
    // the next NUL.
    if (abbr_index[k] < chars.size()) {
      std::string_view a = chars.substr(abbr_index[k]);
      z->types_[k].abbr = std::string(a.substr(0, a.find('\0')));
    }
  }
  r.Skip(charcnt + leap * (tsize + 4) + isstd + isut);
  std::string_view footer = r.Rest();
  // The footer is a TZ string between newlines. If the closing newline is missing, find yields
  // npos and substr takes the rest.
  if (tsize == 8 && footer.size() >= 2 && footer[0] == '\n') {
    footer = footer.substr(1, footer.find('\n', 1) - 1);
    z->has_rule_ = ParseRule(footer, z->rule_);
  }
  return z;
}

// With no transitions, Lookup always returns this single type.
Zone::Zone(std::string name, ZoneType type) : name_(std::move(name)), types_{std::move(type)} {}

// The rule applies when there are no transitions or at and after the last one. The year comes from
// standard local time, and each change time is turned into UTC with the offset in force just
// before it. When start > end (a southern-hemisphere rule), daylight time lies outside [end,
// start).
ZoneType Zone::Lookup(int64_t unix) const {
  if (has_rule_ && (transitions_.empty() || unix >= transitions_.back())) {
    int64_t year = CivilFromDays(FloorDiv(unix + rule_.std_type.offset, 86400)).year;
    int64_t start = RuleDay(year, rule_.start) - rule_.std_type.offset;
    int64_t end = RuleDay(year, rule_.end) - rule_.dst_type.offset;
    bool dst = start < end ? (unix >= start && unix < end) : !(unix >= end && unix < start);
    return dst ? rule_.dst_type : rule_.std_type;
  }
  // Instants before the first transition take the first type.
  if (transitions_.empty() || unix < transitions_.front()) return types_.front();
  // upper_bound finds the first transition after unix. The one before it is in force, so an
  // instant exactly at a transition already takes the new type.
  auto it = std::upper_bound(transitions_.begin(), transitions_.end(), unix);
  return types_[type_of_[static_cast<size_t>(it - transitions_.begin() - 1)]];
}

// First guesses with the offset at local read as UTC, then checks the offset at the guess. If the
// two differ, it tries the second offset and keeps t2 only when its own offset confirms it;
// otherwise it returns t.
int64_t Zone::FromLocal(int64_t local) const {
  int32_t off1 = Lookup(local).offset;
  int64_t t = local - off1;
  int32_t off2 = Lookup(t).offset;
  if (off2 == off1) return t;
  int64_t t2 = local - off2;
  return Lookup(t2).offset == off2 ? t2 : t;
}

// A single shared instance, built once; initialising a function-local static is thread-safe.
std::shared_ptr<const Zone> Zone::Utc() {
  static const auto utc = std::make_shared<const Zone>("UTC", ZoneType{0, false, "UTC"});
  return utc;
}

std::shared_ptr<const Zone> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return Utc();
  // Names come from scripts: keep them inside the zone database.
  if (name.front() == '/' || name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const Zone>, std::less<>> cache;
  // The lock is held through reading and parsing, so concurrent loads of one name parse the file
  // only once.
  std::lock_guard lock(mu);
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  std::shared_ptr<const Zone> z;
  if (name == "Local") {
    z = ParseTZif("Local", ReadFile("/etc/localtime"));
    // A fixed zone at offset 0 named "Local", so Load("Local") never returns null.
    if (z == nullptr) z = std::make_shared<const Zone>("Local", ZoneType{0, false, "UTC"});
  } else {
    z = ParseTZif(std::string(name), ReadFile("/usr/share/zoneinfo/" + std::string(name)));
  }
  // Failed names are not cached and are tried again on the next call.
  if (z != nullptr) cache.emplace(std::string(name), z);
  return z;
}

}  // namespace starlark::modules
