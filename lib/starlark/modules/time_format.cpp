/*
 * Formats and parses times with Go-style reference layouts, and formats and parses Go-style
 * duration strings in int64 nanoseconds. NextChunk drives both layout paths: it splits a layout
 * into literal text and its next reference element, such as "2006", "Jan", "-07:00" or ".000".
 * FormatLayout and ParseLayout loop over these chunks, consuming layout and output or input in
 * step. FormatLayout turns an Instant into local civil fields using the offset its zone reports.
 * ParseLayout collects fields first, then resolves them to an Instant from an explicit offset, a
 * zone abbreviation, or the given location, in that order.
 */
#include "lib/starlark/modules/time_format.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "lib/starlark/value.h"

namespace starlark::modules {

namespace {

// One value per kind of reference element a layout can contain. kNone means no further element.
enum class Std {
  kNone, kLongMonth, kMonth, kNumMonth, kZeroMonth, kLongWeekDay, kWeekDay, kDay, kUnderDay,
  kZeroDay, kUnderYearDay, kZeroYearDay, kHour, kHour12, kZeroHour12, kMinute, kZeroMinute,
  kSecond, kZeroSecond, kLongYear, kYear, kPM, kpm, kTZ,
  kISO8601TZ, kISO8601SecondsTZ, kISO8601ShortTZ, kISO8601ColonTZ, kISO8601ColonSecondsTZ,
  kNumTZ, kNumSecondsTZ, kNumShortTZ, kNumColonTZ, kNumColonSecondsTZ, kFrac0, kFrac9,
};

// ParseLayout and FormatLayout advance the layout by literal.size() plus text.size().
struct Chunk {
  std::string_view literal;  // text before the element
  Std std = Std::kNone;
  size_t digits = 0;  // fractional digits
  char sep = '.';     // fractional separator
  std::string_view text;  // the element's text in the layout
};

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March", "April", "May", "June",
                                                  "July", "August", "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kDays = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool StartsWith(std::string_view s, size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

// Splits the layout at its next element.
Chunk NextChunk(std::string_view l) {
  // The first character that starts an element ends the literal, so the literal is l[0, i).
  for (size_t i = 0; i < l.size(); ++i) {
    auto hit = [&](Std s, size_t n) { return Chunk{l.substr(0, i), s, 0, '.', l.substr(i, n)}; };
    switch (l[i]) {
      case 'J':
        // Longer names are tested first, so "January" is not read as "Jan" followed by literal
        // "uary".
        if (StartsWith(l, i, "January")) return hit(Std::kLongMonth, 7);
        if (StartsWith(l, i, "Jan")) return hit(Std::kMonth, 3);
        break;
      case 'M':
        if (StartsWith(l, i, "Monday")) return hit(Std::kLongWeekDay, 6);
        if (StartsWith(l, i, "Mon")) return hit(Std::kWeekDay, 3);
        if (StartsWith(l, i, "MST")) return hit(Std::kTZ, 3);
        break;
      case '0':
        if (StartsWith(l, i, "002")) return hit(Std::kZeroYearDay, 3);
        // The digit after '0' picks the element: 01 is month, 02 is day, 03 is 12-hour, 04 is
        // minute, 05 is second, and 06 is two-digit year.
        if (i + 1 < l.size() && l[i + 1] >= '1' && l[i + 1] <= '6') {
          constexpr Std kZero[] = {Std::kZeroMonth, Std::kZeroDay, Std::kZeroHour12, Std::kZeroMinute, Std::kZeroSecond, Std::kYear};
          return hit(kZero[l[i + 1] - '1'], 2);
        }
        break;
      case '1':
        if (StartsWith(l, i, "15")) return hit(Std::kHour, 2);
        // Any other '1', including a lone one in literal text, is read as the unpadded month.
        return hit(Std::kNumMonth, 1);
      case '2':
        if (StartsWith(l, i, "2006")) return hit(Std::kLongYear, 4);
        // Any other '2' is the unpadded day of month.
        return hit(Std::kDay, 1);
      case '_':
        if (StartsWith(l, i, "_2")) {
          // "_2006" is a literal underscore before the year.
          if (StartsWith(l, i + 1, "2006")) return Chunk{l.substr(0, i + 1), Std::kLongYear, 0, '.', l.substr(i + 1, 4)};
          return hit(Std::kUnderDay, 2);
        }
        if (StartsWith(l, i, "__2")) return hit(Std::kUnderYearDay, 3);
        break;
      case '3': return hit(Std::kHour12, 1);
      case '4': return hit(Std::kMinute, 1);
      case '5': return hit(Std::kSecond, 1);
      case 'P':
        if (StartsWith(l, i, "PM")) return hit(Std::kPM, 2);
        break;
      case 'p':
        if (StartsWith(l, i, "pm")) return hit(Std::kpm, 2);
        break;
      case '-':
        // Longest forms come first, so "-07:00:00" is not taken as "-07:00" followed by literal
        // ":00".
        if (StartsWith(l, i, "-070000")) return hit(Std::kNumSecondsTZ, 7);
        if (StartsWith(l, i, "-07:00:00")) return hit(Std::kNumColonSecondsTZ, 9);
        if (StartsWith(l, i, "-0700")) return hit(Std::kNumTZ, 5);
        if (StartsWith(l, i, "-07:00")) return hit(Std::kNumColonTZ, 6);
        if (StartsWith(l, i, "-07")) return hit(Std::kNumShortTZ, 3);
        break;
      case 'Z':
        if (StartsWith(l, i, "Z070000")) return hit(Std::kISO8601SecondsTZ, 7);
        if (StartsWith(l, i, "Z07:00:00")) return hit(Std::kISO8601ColonSecondsTZ, 9);
        if (StartsWith(l, i, "Z0700")) return hit(Std::kISO8601TZ, 5);
        if (StartsWith(l, i, "Z07:00")) return hit(Std::kISO8601ColonTZ, 6);
        if (StartsWith(l, i, "Z07")) return hit(Std::kISO8601ShortTZ, 3);
        break;
      case '.': case ',':
        // A fraction is a separator followed by a run of one repeated digit, 0 or 9, with no other
        // digit after the run. ".000" becomes kFrac0 and ".999" becomes kFrac9. In ".0001" the run
        // is followed by a digit, so it is not an element.
        if (i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
          char d = l[i + 1];
          size_t j = i + 1;
          while (j < l.size() && l[j] == d) ++j;
          if (j >= l.size() || !std::isdigit(static_cast<unsigned char>(l[j]))) {
            Chunk c = hit(d == '0' ? Std::kFrac0 : Std::kFrac9, j - i);
            // The digit count excludes the separator: ".000" spans four characters and holds three
            // digits.
            c.digits = j - i - 1;
            c.sep = l[i];
            return c;
          }
        }
        break;
      default: break;
    }
  }
  // With no element left, the whole remainder is literal and text is empty, which ends both caller
  // loops.
  return Chunk{l, Std::kNone, 0, '.', {}};
}

// A width of 0 means no padding. The sign is written before the padding, so -5 at width 2 gives
// "-05".
void AppendInt(std::string& out, int64_t v, int width, char pad = '0') {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string d = std::to_string(v);
  if (static_cast<int>(d.size()) < width) out.append(static_cast<size_t>(width) - d.size(), pad);
  out += d;
}

// The hours are always two digits. Example for -19800 seconds: with colon it gives "-05:30",
// without colon "-0530", and in short form "-05".
void AppendOffset(std::string& out, int32_t off, bool colon, bool seconds, bool short_form) {
  out += off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  AppendInt(out, off / 3600, 2);
  if (short_form) return;
  if (colon) out += ':';
  AppendInt(out, off / 60 % 60, 2);
  if (seconds) {
    if (colon) out += ':';
    AppendInt(out, off % 60, 2);
  }
}

// Floor division: FloorQuotient(-1, 86400) is -1 where plain division gives 0, so a time just
// before day 0 lands on the previous day.
int64_t FloorQuotient(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string Quoted(std::string_view s) { return Repr(Value::String(s)); }

}  // namespace

std::string FormatLayout(const Instant& t, std::string_view layout) {
  // The zone is looked up at this instant, so the offset and abbreviation are those in effect at
  // that moment.
  ZoneType zt = t.zone->Lookup(t.sec);
  int64_t local = t.sec + zt.offset;
  int64_t days = FloorQuotient(local, 86400);
  // After the floor division, secs always lies in [0, 86400).
  int64_t secs = local - days * 86400;
  Civil c = CivilFromDays(days);
  int hour = static_cast<int>(secs / 3600), min = static_cast<int>(secs / 60 % 60), sec = static_cast<int>(secs % 60);
  // Day 0 maps to index 4, Thursday, with Sunday as 0. Taking the remainder twice keeps negative
  // days in range.
  int weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);
  // The day of year is 1-based, so the first day of the year gives 1.
  int64_t yday = days - DaysFromCivil(c.year, 1, 1) + 1;
  std::string out;
  while (!layout.empty()) {
    Chunk ch = NextChunk(layout);
    out += ch.literal;
    // kNone means no element remains, and the rest of the layout has already been appended as
    // literal.
    if (ch.std == Std::kNone) break;
    layout.remove_prefix(ch.literal.size() + ch.text.size());
    switch (ch.std) {
      // Adding 100 before the second modulo keeps negative years in range, for example year -1
      // prints "99".
      case Std::kYear: AppendInt(out, ((c.year % 100) + 100) % 100, 2); break;
      // Width 4 pads short years, for example year 987 prints "0987".
      case Std::kLongYear: AppendInt(out, c.year, 4); break;
      case Std::kMonth: out += std::string_view(kMonths[static_cast<size_t>(c.month - 1)]).substr(0, 3); break;
      case Std::kLongMonth: out += kMonths[static_cast<size_t>(c.month - 1)]; break;
      case Std::kNumMonth: AppendInt(out, c.month, 0); break;
      case Std::kZeroMonth: AppendInt(out, c.month, 2); break;
      case Std::kWeekDay: out += std::string_view(kDays[static_cast<size_t>(weekday)]).substr(0, 3); break;
      case Std::kLongWeekDay: out += kDays[static_cast<size_t>(weekday)]; break;
      case Std::kDay: AppendInt(out, c.day, 0); break;
      case Std::kUnderDay: AppendInt(out, c.day, 2, ' '); break;
      case Std::kZeroDay: AppendInt(out, c.day, 2); break;
      case Std::kUnderYearDay: AppendInt(out, yday, 3, ' '); break;
      case Std::kZeroYearDay: AppendInt(out, yday, 3); break;
      case Std::kHour: AppendInt(out, hour, 2); break;
      // Both hour 0 and hour 12 print as 12.
      case Std::kHour12: AppendInt(out, hour % 12 == 0 ? 12 : hour % 12, 0); break;
      case Std::kZeroHour12: AppendInt(out, hour % 12 == 0 ? 12 : hour % 12, 2); break;
      case Std::kMinute: AppendInt(out, min, 0); break;
      case Std::kZeroMinute: AppendInt(out, min, 2); break;
      case Std::kSecond: AppendInt(out, sec, 0); break;
      case Std::kZeroSecond: AppendInt(out, sec, 2); break;
      case Std::kPM: out += hour >= 12 ? "PM" : "AM"; break;
      case Std::kpm: out += hour >= 12 ? "pm" : "am"; break;
      case Std::kTZ:
        if (!zt.abbr.empty()) out += zt.abbr;
        else AppendOffset(out, zt.offset, false, false, false);
        break;
      case Std::kISO8601TZ: case Std::kISO8601SecondsTZ: case Std::kISO8601ShortTZ:
      case Std::kISO8601ColonTZ: case Std::kISO8601ColonSecondsTZ:
        // The ISO forms print 'Z' for a zero offset and otherwise share the numeric formatting
        // below.
        if (zt.offset == 0) {
          out += 'Z';
          break;
        }
        [[fallthrough]];
      case Std::kNumTZ: case Std::kNumSecondsTZ: case Std::kNumShortTZ: case Std::kNumColonTZ:
      case Std::kNumColonSecondsTZ: {
        Std s = ch.std;
        bool colon = s == Std::kISO8601ColonTZ || s == Std::kISO8601ColonSecondsTZ || s == Std::kNumColonTZ ||
                     s == Std::kNumColonSecondsTZ;
        bool seconds = s == Std::kISO8601SecondsTZ || s == Std::kISO8601ColonSecondsTZ || s == Std::kNumSecondsTZ ||
                       s == Std::kNumColonSecondsTZ;
        bool short_form = s == Std::kISO8601ShortTZ || s == Std::kNumShortTZ;
        AppendOffset(out, zt.offset, colon, seconds, short_form);
        break;
      }
      case Std::kFrac0: case Std::kFrac9: {
        // nsec is zero-padded to nine digits, then truncated to the layout's digit count, not
        // rounded: ".000" with 123456789 gives ".123". kFrac9 also drops trailing zeros and omits
        // the separator when nothing is left: ".999" with 500000000 gives ".5", and with 0 gives
        // nothing.
        std::string digits = fmt::format("{:09d}", t.nsec).substr(0, ch.digits);
        if (ch.std == Std::kFrac9) {
          while (!digits.empty() && digits.back() == '0') digits.pop_back();
          if (digits.empty()) break;
        }
        out += ch.sep;
        out += digits;
        break;
      }
      case Std::kNone: break;
    }
  }
  return out;
}

namespace {

// Reads 1-2 digits (exactly 2 when fixed).
std::optional<int> GetNum(std::string_view& v, bool fixed) {
  // At most two digits are read, so a third digit is left for the next element. In fixed mode a
  // single digit is rejected.
  if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0]))) return std::nullopt;
  if (v.size() < 2 || !std::isdigit(static_cast<unsigned char>(v[1]))) {
    if (fixed) return std::nullopt;
    int n = v[0] - '0';
    v.remove_prefix(1);
    return n;
  }
  int n = (v[0] - '0') * 10 + (v[1] - '0');
  v.remove_prefix(2);
  return n;
}

// Returns the index of the first name whose prefix matches case-insensitively. Names are cut to
// len characters when len > 0. Example: "june" matches index 5 for long names, and "DEC" matches
// index 11 with len 3.
std::optional<int> Lookup(std::string_view& v, const auto& names, size_t len) {
  for (size_t k = 0; k < names.size(); ++k) {
    std::string_view name = names[k];
    if (len > 0) name = name.substr(0, len);
    if (v.size() < name.size()) continue;
    bool eq = true;
    for (size_t j = 0; j < name.size() && eq; ++j) {
      eq = std::tolower(static_cast<unsigned char>(v[j])) == std::tolower(static_cast<unsigned char>(name[j]));
    }
    if (eq) {
      v.remove_prefix(name.size());
      return static_cast<int>(k);
    }
  }
  return std::nullopt;
}

// Reads digits as a fraction of a second, in nanoseconds.
int32_t Fraction(std::string_view digits) {
  int32_t ns = 0;
  // Digits are padded out to nine places, and any digit past the ninth is ignored: "5" gives
  // 500000000 and "1234567891" gives 123456789.
  for (size_t k = 0; k < 9; ++k) ns = ns * 10 + (k < digits.size() ? digits[k] - '0' : 0);
  return ns;
}

// Mirrors AppendOffset. A sign is required, each part is exactly two digits, and colons must
// appear exactly where the layout has them. Example: "+05:30" read as kNumColonTZ gives 19800.
std::optional<int32_t> ParseOffset(std::string_view& v, Std s) {
  bool colon = s == Std::kISO8601ColonTZ || s == Std::kISO8601ColonSecondsTZ || s == Std::kNumColonTZ ||
               s == Std::kNumColonSecondsTZ;
  bool seconds = s == Std::kISO8601SecondsTZ || s == Std::kISO8601ColonSecondsTZ || s == Std::kNumSecondsTZ ||
                 s == Std::kNumColonSecondsTZ;
  bool short_form = s == Std::kISO8601ShortTZ || s == Std::kNumShortTZ;
  if (v.empty() || (v[0] != '+' && v[0] != '-')) return std::nullopt;
  int sign = v[0] == '-' ? -1 : 1;
  v.remove_prefix(1);
  auto part = [&](bool with_colon) -> std::optional<int> {
    if (with_colon) {
      if (v.empty() || v[0] != ':') return std::nullopt;
      v.remove_prefix(1);
    }
    return GetNum(v, true);
  };
  auto h = part(false);
  if (!h) return std::nullopt;
  int total = *h * 3600;
  if (!short_form) {
    auto m = part(colon);
    if (!m) return std::nullopt;
    total += *m * 60;
    if (seconds) {
      auto sec = part(colon);
      if (!sec) return std::nullopt;
      total += *sec;
    }
  }
  return sign * total;
}

}  // namespace

std::optional<Instant> ParseLayout(std::string_view layout, std::string_view value,
                                   const std::shared_ptr<const Zone>& loc, std::string* error) {
  // Full copies are kept for error messages, because layout and value are consumed as parsing
  // proceeds.
  const std::string_view all_layout = layout, all_value = value;
  // Fields missing from the layout default to year 0, January 1, midnight.
  int64_t year = 0;
  int month = 1, day = 1, hour = 0, min = 0, sec = 0;
  int32_t nsec = 0;
  int pm = -1;  // -1 unset, 0 AM, 1 PM
  std::optional<int32_t> offset;
  std::string abbr;
  auto cannot = [&](std::string_view v, std::string_view l) {
    *error = fmt::format("parsing time {} as {}: cannot parse {} as {}", Quoted(all_value), Quoted(all_layout),
                         Quoted(v), Quoted(l));
    return std::nullopt;
  };
  auto range = [&](std::string_view what) {
    *error = fmt::format("parsing time {}: {} out of range", Quoted(all_value), what);
    return std::nullopt;
  };
  for (;;) {
    Chunk ch = NextChunk(layout);
    // Literal layout text must appear in the input exactly, case included.
    if (!value.starts_with(ch.literal)) return cannot(value, ch.literal);
    value.remove_prefix(ch.literal.size());
    layout.remove_prefix(ch.literal.size() + ch.text.size());
    // The layout is exhausted here, so any input left over is an error.
    if (ch.std == Std::kNone) {
      if (!value.empty()) {
        *error = fmt::format("parsing time {}: extra text: {}", Quoted(all_value), Quoted(value));
        return std::nullopt;
      }
      break;
    }
    // The input is saved before the element is read, so an error can quote it from where this
    // element began.
    std::string_view before = value;
    bool ok = true;
    std::optional<int> n;
    switch (ch.std) {
      case Std::kYear:
        n = GetNum(value, true);
        // Two-digit years 69-99 map to 19xx and 00-68 map to 20xx: "68" gives 2068 and "69" gives
        // 1969.
        if ((ok = n.has_value())) year = *n >= 69 ? 1900 + *n : 2000 + *n;
        break;
      case Std::kLongYear:
        ok = value.size() >= 4 && std::all_of(value.begin(), value.begin() + 4, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (ok) {
          // Exactly four digits are consumed, and any further digits are left for the next
          // element.
          year = std::stoi(std::string(value.substr(0, 4)));
          value.remove_prefix(4);
        }
        break;
      case Std::kMonth: case Std::kLongMonth:
        n = Lookup(value, kMonths, ch.std == Std::kMonth ? 3 : 0);
        if ((ok = n.has_value())) month = *n + 1;
        break;
      case Std::kNumMonth: case Std::kZeroMonth:
        n = GetNum(value, ch.std == Std::kZeroMonth);
        if ((ok = n.has_value())) {
          if (*n < 1 || *n > 12) return range("month");
          month = *n;
        }
        break;
      case Std::kWeekDay: case Std::kLongWeekDay:
        ok = Lookup(value, kDays, ch.std == Std::kWeekDay ? 3 : 0).has_value();
        break;
      case Std::kDay: case Std::kUnderDay: case Std::kZeroDay:
        // The padded-day form accepts one leading space, so " 5" reads as day 5.
        if (ch.std == Std::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        n = GetNum(value, ch.std == Std::kZeroDay);
        if ((ok = n.has_value())) day = *n;
        break;
      case Std::kUnderYearDay: case Std::kZeroYearDay:
        while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = false;
        while (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
          value.remove_prefix(1);
          ok = true;
        }
        break;
      case Std::kHour:
        n = GetNum(value, false);
        if ((ok = n.has_value())) {
          // Hours run 0-23, so 24 is rejected.
          if (*n > 23) return range("hour");
          hour = *n;
        }
        break;
      case Std::kHour12: case Std::kZeroHour12:
        n = GetNum(value, ch.std == Std::kZeroHour12);
        if ((ok = n.has_value())) {
          // The 12-hour forms accept values 0-12, and AM/PM adjustment happens after the loop.
          if (*n > 12) return range("hour");
          hour = *n;
        }
        break;
      case Std::kMinute: case Std::kZeroMinute:
        n = GetNum(value, ch.std == Std::kZeroMinute);
        if ((ok = n.has_value())) {
          if (*n > 59) return range("minute");
          min = *n;
        }
        break;
      case Std::kSecond: case Std::kZeroSecond: {
        n = GetNum(value, ch.std == Std::kZeroSecond);
        if (!(ok = n.has_value())) break;
        if (*n > 59) return range("second");
        sec = *n;
        // A fraction after the seconds is read even when the layout has none.
        Chunk next = NextChunk(layout);
        bool frac_next = next.literal.empty() && (next.std == Std::kFrac0 || next.std == Std::kFrac9);
        if (!frac_next && value.size() >= 2 && (value[0] == '.' || value[0] == ',') && std::isdigit(static_cast<unsigned char>(value[1]))) {
          size_t j = 1;
          while (j < value.size() && std::isdigit(static_cast<unsigned char>(value[j]))) ++j;
          nsec = Fraction(value.substr(1, j - 1));
          value.remove_prefix(j);
        }
        break;
      }
      case Std::kPM: case Std::kpm: {
        // Both AM/PM spellings are accepted, whichever case the layout uses.
        std::string_view p = value.substr(0, 2);
        if (p == "PM" || p == "pm") pm = 1;
        else if (p == "AM" || p == "am") pm = 0;
        else ok = false;
        if (ok) value.remove_prefix(2);
        break;
      }
      case Std::kISO8601TZ: case Std::kISO8601SecondsTZ: case Std::kISO8601ShortTZ:
      case Std::kISO8601ColonTZ: case Std::kISO8601ColonSecondsTZ:
        // An ISO element accepts a literal 'Z', meaning offset 0 and the UTC abbreviation.
        if (!value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          offset = 0;
          abbr = "UTC";
          break;
        }
        [[fallthrough]];
      case Std::kNumTZ: case Std::kNumSecondsTZ: case Std::kNumShortTZ: case Std::kNumColonTZ:
      case Std::kNumColonSecondsTZ:
        offset = ParseOffset(value, ch.std);
        ok = offset.has_value();
        break;
      case Std::kTZ: {
        size_t j = 0;
        while (j < value.size() && std::isupper(static_cast<unsigned char>(value[j]))) ++j;
        if ((ok = j >= 3 && j <= 5)) {
          abbr = std::string(value.substr(0, j));
          value.remove_prefix(j);
        }
        break;
      }
      case Std::kFrac0: case Std::kFrac9: {
        size_t j = 1;
        while (j < value.size() && std::isdigit(static_cast<unsigned char>(value[j]))) ++j;
        bool sep = !value.empty() && (value[0] == '.' || value[0] == ',');
        if (ch.std == Std::kFrac0) {
          // kFrac0 needs at least the layout's digit count and consumes exactly that many digits:
          // ".000" against ".12345" reads ".123" and leaves "45". kFrac9 takes every digit that
          // follows and may be absent.
          ok = sep && j - 1 >= ch.digits;
          j = ch.digits + 1;
        } else if (!sep || j == 1) {
          break;  // the fraction is optional
        }
        if (ok) {
          nsec = Fraction(value.substr(1, j - 1));
          value.remove_prefix(j);
        }
        break;
      }
      case Std::kNone: break;
    }
    // An element that fails reports the input from where it began, together with the element's
    // layout text.
    if (!ok) return cannot(before, ch.text);
  }
  // 12 AM becomes 0 and 1 PM becomes 13. Without an AM/PM element, the hour is used as read.
  if (pm == 1 && hour < 12) hour += 12;
  if (pm == 0 && hour == 12) hour = 0;
  // The month length is the gap between the first of the next month and the first of this month,
  // which covers leap years. December rolls over into the next year: February 2024 gives 29.
  int days_in_month = static_cast<int>(DaysFromCivil(month == 12 ? year + 1 : year, month % 12 + 1, 1) - DaysFromCivil(year, month, 1));
  // Only the day-of-month value is range-checked here.
  if (day < 1 || day > days_in_month) return range("day");
  // Wall-clock seconds are computed as if at UTC; no offset has been applied yet.
  int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + min * 60 + sec;
  Instant t{0, nsec, loc};
  if (offset) {
    // An explicit offset fixes the instant. The zone becomes UTC only for a "Z" input, stays as
    // loc when loc has the same offset at that instant, and otherwise becomes an unnamed fixed
    // zone with that offset.
    t.sec = local - *offset;
    if (*offset == 0 && abbr == "UTC") t.zone = Zone::Utc();
    else if (loc->Lookup(t.sec).offset != *offset) t.zone = std::make_shared<const Zone>("", ZoneType{*offset, false, ""});
    return t;
  }
  if (!abbr.empty()) {
    if (abbr == "UTC") {
      t.zone = Zone::Utc();
      t.sec = local;
      return t;
    }
    // The wall time is placed in loc, and the result is kept only if loc's abbreviation at that
    // instant equals the parsed one.
    int64_t guess = loc->FromLocal(local);
    ZoneType zt = loc->Lookup(guess);
    if (zt.abbr == abbr) {
      t.sec = guess;
      return t;
    }
    // An abbreviation the location does not use: its offset is unknown.
    t.sec = local;
    t.zone = std::make_shared<const Zone>(abbr, ZoneType{0, false, abbr});
    return t;
  }
  // With no zone information in the input, the wall time is interpreted in loc.
  t.sec = loc->FromLocal(local);
  return t;
}

std::string FormatDuration(int64_t ns) {
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // The unsigned negation takes the magnitude without overflow, so INT64_MIN gives
  // 9223372036854775808.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  // Splits v into its whole part and prec decimal digits, dropping trailing zeros: frac(1500, 3)
  // gives (1, ".5").
  auto frac = [](uint64_t v, int prec) {
    std::string digits;
    for (int k = 0; k < prec; ++k) {
      digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
      v /= 10;
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return std::pair(v, digits.empty() ? std::string() : "." + digits);
  };
  std::string out;
  // Below one second, a single unit is used: 999 gives "999ns", 1500 gives "1.5µs", and 2000000
  // gives "2ms".
  if (u < 1000000000) {
    const char* unit = u < 1000 ? "ns" : u < 1000000 ? "µs" : "ms";
    int prec = u < 1000 ? 0 : u < 1000000 ? 3 : 6;
    auto [whole, f] = frac(u, prec);
    out = std::to_string(whole) + f + unit;
  } else {
    // Seconds always print. Minutes print once at least a minute is present, and hours once
    // minutes reach 60. Examples: 90 s gives "1m30s" and 3600 s gives "1h0m0s".
    auto [secs, f] = frac(u, 9);
    out = std::to_string(secs % 60) + f + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      if (mins / 60 > 0) out = std::to_string(mins / 60) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::optional<int64_t> ParseDuration(std::string_view text, std::string* error) {
  std::string_view s = text;
  auto invalid = [&] {
    *error = fmt::format("time: invalid duration {}", Quoted(text));
    return std::nullopt;
  };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", optionally signed, is the only value accepted without a unit.
  if (s == "0") return 0;
  if (s.empty()) return invalid();
  // A 128-bit accumulator lets values past the int64 range be detected before they could wrap.
  unsigned __int128 total = 0;
  while (!s.empty()) {
    unsigned __int128 whole = 0;
    size_t digits = 0;
    while (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) {
      whole = whole * 10 + static_cast<unsigned>(s[0] - '0');
      // A single number above 2^64 is rejected at once, and the total is checked against the int64
      // range below.
      if (whole > (static_cast<unsigned __int128>(1) << 64)) return invalid();
      s.remove_prefix(1);
      ++digits;
    }
    std::string_view frac;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      frac = s.substr(0, j);
      s.remove_prefix(j);
    }
    // Each component needs digits before or after the dot: ".5s" is valid, while ".s" and "s" are
    // not.
    if (digits == 0 && frac.empty()) return invalid();
    size_t j = 0;
    while (j < s.size() && s[j] != '.' && !std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    std::string_view unit = s.substr(0, j);
    s.remove_prefix(j);
    if (unit.empty()) {
      *error = fmt::format("time: missing unit in duration {}", Quoted(text));
      return std::nullopt;
    }
    uint64_t scale = 0;
    if (unit == "ns") scale = 1;
    else if (unit == "us" || unit == "µs" || unit == "μs") scale = 1000;
    else if (unit == "ms") scale = 1000000;
    else if (unit == "s") scale = 1000000000;
    else if (unit == "m") scale = 60000000000;
    else if (unit == "h") scale = 3600000000000;
    else {
      *error = fmt::format("time: unknown unit {} in duration {}", Quoted(unit), Quoted(text));
      return std::nullopt;
    }
    total += whole * scale;
    unsigned __int128 f = 0, div = 1;
    // Only the first 18 fractional digits count, and the scaled fraction is truncated: "1.5s" adds
    // 500000000 to 1000000000.
    for (char c : frac.substr(0, 18)) {
      f = f * 10 + static_cast<unsigned>(c - '0');
      div *= 10;
    }
    total += f * scale / div;
    if (total > (static_cast<unsigned __int128>(1) << 63)) return invalid();
  }
  if (!neg && total == (static_cast<unsigned __int128>(1) << 63)) return invalid();
  uint64_t v = static_cast<uint64_t>(total);
  // Negating in unsigned arithmetic and then casting gives the two's-complement result, so a
  // magnitude of 2^63 maps to INT64_MIN.
  return static_cast<int64_t>(neg ? 0 - v : v);
}

}  // namespace starlark::modules
