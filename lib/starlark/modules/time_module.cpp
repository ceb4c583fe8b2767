// time.star: instants, durations and time zones.
#include <chrono>
#include <cmath>
#include <mutex>

#include "lib/starlark/modules/module_list.h"
#include "lib/starlark/modules/modules.h"
#include "lib/starlark/modules/support.h"
#include "lib/starlark/modules/time_format.h"
#include "lib/starlark/modules/time_value.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/unpack.h"

namespace starlark::modules {

namespace {

// Nanoseconds per second; the factor that splits a nanosecond count into the sec and nsec fields
// of an Instant.
constexpr int64_t kSecond = 1000000000;
// Layout that parse_time uses when no format is given.
constexpr const char* kRFC3339 = "2006-01-02T15:04:05Z07:00";

// Guards now_func. SetNow writes it, and TimeNow copies it under the lock and calls the copy after
// releasing it, so a slow clock hook never holds the mutex.
std::mutex now_mu;
// Clock hook for time.now; when it is empty, the system clock is used.
NowFunc now_func;

// Wraps a message as an error result, for Custom hooks that return Result rather than calling
// Fail.
Result<Value> Err(std::string msg) { return tl::unexpected(Error(std::move(msg))); }

// Signed nanosecond count, frozen at construction, so that every duration value is immutable.
class Duration : public Custom {
 public:
  explicit Duration(int64_t ns) : Custom(), ns_(ns) { frozen_.store(true); }
  static Value Make(int64_t ns) { return Value::Adopt(new Duration(ns)); }
  int64_t Nanos() const { return ns_; }

  std::string TypeName() const override { return "time.duration"; }
  std::string Repr() const override { return FormatDuration(ns_); }
  bool Truth() const override { return ns_ != 0; }
  // Folds the high 32 bits into the low ones, so durations that differ only above bit 31 still
  // hash apart.
  Result<uint32_t> Hash() const override {
    return static_cast<uint32_t>(static_cast<uint64_t>(ns_) ^ (static_cast<uint64_t>(ns_) >> 32));
  }
  // hours, minutes and seconds are fractional floats. milliseconds and microseconds are ints that
  // truncate toward zero, so -1500000 ns gives milliseconds -1. Any other name yields an unbound
  // Value.
  Result<Value> Attr(std::string_view name) const override {
    double d = static_cast<double>(ns_);
    if (name == "hours") return Value::Float(d / 3600e9);
    if (name == "minutes") return Value::Float(d / 60e9);
    if (name == "seconds") return Value::Float(d / 1e9);
    if (name == "milliseconds") return Value::Int(ns_ / 1000000);
    if (name == "microseconds") return Value::Int(ns_ / 1000);
    if (name == "nanoseconds") return Value::Int(ns_);
    return Value();
  }
  std::vector<std::string> AttrNames() const override {
    return {"hours", "microseconds", "milliseconds", "minutes", "nanoseconds", "seconds"};
  }
  // Casts other to Duration without a check, so it relies on being called only with two durations.
  Result<bool> Compare(std::string_view op, const Custom& other) const override {
    int64_t a = ns_, b = static_cast<const Duration&>(other).ns_;
    return Outcome(op, a < b ? -1 : a > b ? 1 : 0);
  }
  Result<Value> Binary(std::string_view op, const Value& other, bool on_right) const override;

  // Turns a three-way result (-1, 0 or 1) into the answer for op. Any op other than the first five
  // is answered as ">=".
  static bool Outcome(std::string_view op, int c) {
    if (op == "==") return c == 0;
    if (op == "!=") return c != 0;
    if (op == "<") return c < 0;
    if (op == "<=") return c <= 0;
    if (op == ">") return c > 0;
    return c >= 0;
  }

 private:
  int64_t ns_;
};

// Shared error for results that would not fit in int64 nanoseconds.
Result<Value> Overflow() { return Err("time.duration arithmetic overflow"); }

// Recognises durations by type name, so values from other Custom types never match.
bool IsDuration(const Value& v) { return v.Is(Type::kCustom) && v.As<Custom>()->TypeName() == "time.duration"; }

// An immutable instant paired with the zone it is shown in. Compare and Hash use only sec and
// nsec, so the same instant in two zones compares equal and hashes alike.
class Time : public Custom {
 public:
  explicit Time(Instant t) : Custom(), t_(std::move(t)) { frozen_.store(true); }
  static Value Make(Instant t) { return Value::Adopt(new Time(std::move(t))); }
  const Instant& Get() const { return t_; }

  std::string TypeName() const override { return "time.time"; }
  std::string Repr() const override { return FormatLayout(t_, "2006-01-02 15:04:05.999999999 -0700 MST"); }
  Result<uint32_t> Hash() const override {
    uint64_t h = static_cast<uint64_t>(t_.sec) * 1000003u ^ static_cast<uint64_t>(t_.nsec);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override {
    return {"day", "format", "hour", "in_location", "location", "minute", "month", "nanosecond",
            "second", "unix", "unix_nano", "weekday", "year", "zone"};
  }
  Result<bool> Compare(std::string_view op, const Custom& other) const override {
    const Instant& o = static_cast<const Time&>(other).t_;
    // Orders by seconds, then nanoseconds. This is valid only because nsec is kept in
    // 0..999999999.
    int c = t_.sec != o.sec ? (t_.sec < o.sec ? -1 : 1) : t_.nsec != o.nsec ? (t_.nsec < o.nsec ? -1 : 1) : 0;
    return Duration::Outcome(op, c);
  }
  Result<Value> Binary(std::string_view op, const Value& other, bool on_right) const override {
    // time + duration works with the time on either side. time - duration works only with the time
    // on the left, and duration - time falls through to an unbound result.
    if (IsDuration(other) && (op == "+" || (op == "-" && !on_right))) {
      int64_t d = other.As<Duration>()->Nanos();
      if (op == "-") {
        // INT64_MIN has no positive counterpart, so negating it would overflow.
        if (d == INT64_MIN) return Overflow();
        d = -d;
      }
      return Make(Add(t_, d));
    }
    if (op == "-" && other.Is(Type::kCustom) && other.As<Custom>()->TypeName() == TypeName()) {
      const Instant& o = other.As<Time>()->t_;
      const Instant& a = on_right ? o : t_;
      const Instant& b = on_right ? t_ : o;
      // Computes in 128 bits because a seconds difference times 1e9 can exceed int64. When
      // on_right is set, the result is other minus this.
      __int128 ns = static_cast<__int128>(a.sec - b.sec) * kSecond + (a.nsec - b.nsec);
      if (ns > INT64_MAX || ns < INT64_MIN) return Overflow();
      return Duration::Make(static_cast<int64_t>(ns));
    }
    return Value();
  }

  // ns % kSecond lies in (-1e9, 1e9), so total lies in (-1e9, 2e9) and one carry or borrow
  // normalises it. For example, nsec 900000000 plus 200000000 gives total 1.1e9, so sec rises by 1
  // and nsec becomes 100000000. nsec 100000000 plus -300000000 gives -2e8, so sec drops by 1 and
  // nsec becomes 800000000.
  static Instant Add(Instant t, int64_t ns) {
    int64_t total = t.nsec + ns % kSecond;
    t.sec += ns / kSecond + (total >= kSecond ? 1 : total < 0 ? -1 : 0);
    t.nsec = static_cast<int32_t>(total >= kSecond ? total - kSecond : total < 0 ? total + kSecond : total);
    return t;
  }

 private:
  Instant t_;
};

// With two durations, a is swapped to be the left operand. + and - are overflow-checked, / gives a
// float ratio, // gives an int quotient truncated toward zero, and % gives a duration. With an
// int, * works on either side, while / and // work only as duration/int and yield a truncated
// duration.
Result<Value> Duration::Binary(std::string_view op, const Value& other, bool on_right) const {
  int64_t r = 0;
  if (IsDuration(other)) {
    int64_t a = ns_, b = other.As<Duration>()->ns_;
    if (on_right) std::swap(a, b);
    if (op == "+") return __builtin_add_overflow(a, b, &r) ? Overflow() : Make(r);
    if (op == "-") return __builtin_sub_overflow(a, b, &r) ? Overflow() : Make(r);
    if (op == "/" || op == "//" || op == "%") {
      if (b == 0) return Err("division by zero");
      if (op == "/") return Value::Float(static_cast<double>(a) / static_cast<double>(b));
      // INT64_MIN / -1 is the one quotient that does not fit in int64.
      if (a == INT64_MIN && b == -1) return Overflow();
      return op == "//" ? Value::Int(a / b) : Make(a % b);
    }
    return Value();
  }
  if (!other.IsInt()) return Value();
  auto n = Int64Of(other);
  // An int too large for int64 is reported as arithmetic overflow.
  if (!n) return Overflow();
  if (op == "*") return __builtin_mul_overflow(ns_, *n, &r) ? Overflow() : Make(r);
  if ((op == "/" || op == "//") && !on_right) {
    if (*n == 0) return Err("division by zero");
    if (ns_ == INT64_MIN && *n == -1) return Overflow();
    return Make(ns_ / *n);
  }
  return Value();
}

// Fails the script call for an unknown name, so callers always receive a non-null zone.
std::shared_ptr<const Zone> LoadZone(const Value& v) {
  const std::string& name = RequireString(v, "location");
  auto z = Zone::Load(name);
  if (z == nullptr) Failf("unknown time zone {}", Repr(v));
  return z;
}

// Starts from the epoch and goes through Add, so counts before 1970 still end up with nsec in
// 0..999999999.
Instant InstantOf(std::chrono::system_clock::time_point tp, std::shared_ptr<const Zone> zone) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return Time::Add(Instant{0, 0, std::move(zone)}, ns);
}

// Bound method; recv is the Time whose Attr produced it.
Value TimeFormat(Thread&, const Value& recv, const Args& a) {
  Value layout;
  Unpack(a, {{"layout", &layout}});
  return MakeString(FormatLayout(recv.As<Time>()->Get(), RequireString(layout, "layout")));
}

// Replaces only the zone, so the instant and its comparisons stay the same.
Value TimeInLocation(Thread&, const Value& recv, const Args& a) {
  Value loc;
  Unpack(a, {{"location", &loc}});
  Instant t = recv.As<Time>()->Get();
  t.zone = LoadZone(loc);
  return Time::Make(t);
}

// unix, unix_nano, nanosecond and location need no offset. The rest look up the zone type in force
// at this instant and work in local seconds.
Result<Value> Time::Attr(std::string_view name) const {
  if (name == "format") return BoundMethod("format", TimeFormat, Value::Share(this));
  if (name == "in_location") return BoundMethod("in_location", TimeInLocation, Value::Share(this));
  if (name == "unix") return Value::Int(t_.sec);
  if (name == "unix_nano") {
    __int128 ns = static_cast<__int128>(t_.sec) * kSecond + t_.nsec;
    // Past the int64 range, the result is built as a big integer: sec * 1e9 + nsec.
    if (ns > INT64_MAX || ns < INT64_MIN) return MakeBigInt(ToBig(Value::Int(t_.sec)) * BigInt::FromInt64(kSecond) + BigInt::FromInt64(t_.nsec));
    return Value::Int(static_cast<int64_t>(ns));
  }
  if (name == "location") return Value::String(t_.zone->Name());
  if (name == "nanosecond") return Value::Int(t_.nsec);
  ZoneType zt = t_.zone->Lookup(t_.sec);
  if (name == "zone") return Value::String(zt.abbr);
  int64_t local = t_.sec + zt.offset;
  // Floor division, so local -1 gives days -1 and secs 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = local / 86400 - (local % 86400 < 0);
  int64_t secs = local - days * 86400;
  Civil c = CivilFromDays(days);
  if (name == "year") return Value::Int(c.year);
  if (name == "month") return Value::Int(c.month);
  if (name == "day") return Value::Int(c.day);
  if (name == "hour") return Value::Int(secs / 3600);
  if (name == "minute") return Value::Int(secs / 60 % 60);
  if (name == "second") return Value::Int(secs % 60);
  // Day 0 (1970-01-01) is a Thursday. Adding 4 makes Sunday 0, so days 0 gives 4. The outer +7
  // keeps negative days in 0..6.
  if (name == "weekday") return Value::Int(((days + 4) % 7 + 7) % 7);
  return Value();
}

// An unbound argument counts as 0. Bound values are limited to ±2^40, which keeps products such as
// hour * 3600 and the later date sums well inside int64.
int64_t IntArg(const Value& v, std::string_view param) {
  if (!v.IsBound()) return 0;
  if (!v.IsInt()) Failf("for parameter {}: got {}, want int", param, TypeName(v));
  auto n = Int64Of(v);
  if (!n || *n > (int64_t{1} << 40) || *n < -(int64_t{1} << 40)) Failf("for parameter {}: value out of range", param);
  return *n;
}

Value TimeNow(Thread&, const Value&, const Args& a) {
  Unpack(a, {});
  NowFunc f;
  {
    std::lock_guard lock(now_mu);
    f = now_func;
  }
  // Load("Local") never returns null: it falls back to a fixed zone, so no check is needed here.
  return Time::Make(InstantOf(f ? f() : std::chrono::system_clock::now(), Zone::Load("Local")));
}

Value TimeParseTime(Thread&, const Value&, const Args& a) {
  Value x, format, location;
  Unpack(a, {{"x", &x}, {"format?", &format}, {"location?", &location}});
  // Defaults are the RFC 3339 layout and UTC. The location only applies to text that carries no
  // zone of its own.
  std::string layout = format.IsBound() ? RequireString(format, "format") : kRFC3339;
  auto zone = location.IsBound() ? LoadZone(location) : Zone::Utc();
  std::string err;
  auto t = ParseLayout(layout, RequireString(x, "x"), zone, &err);
  if (!t) Fail(err);
  return Time::Make(*t);
}

Value TimeParseDuration(Thread&, const Value&, const Args& a) {
  Value d;
  Unpack(a, {{"d", &d}});
  // A value that is already a duration is returned as it is, so parse_duration also accepts
  // durations.
  if (IsDuration(d)) return d;
  std::string err;
  auto ns = ParseDuration(RequireString(d, "d"), &err);
  if (!ns) Fail(err);
  return Duration::Make(*ns);
}

// sec may be any int64. nsec is bounded by IntArg and may be negative or exceed a second, and Add
// normalises it: sec 10 with nsec -1 gives 9.999999999.
Value TimeFromTimestamp(Thread&, const Value&, const Args& a) {
  Value sec, nsec;
  Unpack(a, {{"sec", &sec}, {"nsec?", &nsec}});
  if (!sec.IsInt()) Failf("for parameter sec: got {}, want int", TypeName(sec));
  auto s = Int64Of(sec);
  if (!s) Fail("for parameter sec: value out of range");
  Instant t{*s, 0, Zone::Load("Local")};
  return Time::Make(Time::Add(t, IntArg(nsec, "nsec")));
}

Value TimeTime(Thread&, const Value&, const Args& a) {
  Value year, month, day, hour, minute, second, nanosecond, location;
  Unpack(a, {{"year?", &year}, {"month?", &month}, {"day?", &day}, {"hour?", &hour}, {"minute?", &minute},
             {"second?", &second}, {"nanosecond?", &nanosecond}, {"location?", &location}});
  int64_t y = IntArg(year, "year");
  // month and day default to 1, while year defaults to 0 through IntArg.
  int64_t m = month.IsBound() ? IntArg(month, "month") : 1;
  int64_t d = day.IsBound() ? IntArg(day, "day") : 1;
  // Out-of-range fields carry over, so that month 13 is January of the next year.
  y += (m - 1) / 12 - ((m - 1) % 12 < 0);
  m = ((m - 1) % 12 + 12) % 12 + 1;
  // The day is added as an offset from the 1st, so day 0 is the last day of the previous month,
  // and hours, minutes and seconds carry the same way. The sum is counted as if UTC, then
  // FromLocal turns it into an instant of the zone.
  int64_t local = (DaysFromCivil(y, static_cast<int>(m), 1) + d - 1) * 86400 + IntArg(hour, "hour") * 3600 +
                  IntArg(minute, "minute") * 60 + IntArg(second, "second");
  auto zone = location.IsBound() ? LoadZone(location) : Zone::Utc();
  Instant t{zone->FromLocal(local), 0, zone};
  return Time::Make(Time::Add(t, IntArg(nanosecond, "nanosecond")));
}

// Also answers true for "" and "UTC", which Load maps to the UTC zone without a file.
Value TimeIsValidTimezone(Thread&, const Value&, const Args& a) {
  Value loc;
  Unpack(a, {{"loc", &loc}});
  return Value::Bool(Zone::Load(RequireString(loc, "loc")) != nullptr);
}

}  // namespace

Value MakeTime(Instant t) { return Time::Make(std::move(t)); }

// Checks the type name before casting, so non-time values yield none instead of a bad cast.
std::optional<Instant> TimeOf(const Value& v) {
  if (!v.Is(Type::kCustom) || v.As<Custom>()->TypeName() != "time.time") return std::nullopt;
  return v.As<Time>()->Get();
}

// An empty NowFunc makes time.now use the system clock again.
void SetNow(NowFunc now) {
  std::lock_guard lock(now_mu);
  now_func = std::move(now);
}

Value TimeModule() {
  StringDict m;
  m.Set("now", MakeBuiltin("time.now", TimeNow));
  m.Set("parse_time", MakeBuiltin("time.parse_time", TimeParseTime));
  m.Set("parse_duration", MakeBuiltin("time.parse_duration", TimeParseDuration));
  m.Set("from_timestamp", MakeBuiltin("time.from_timestamp", TimeFromTimestamp));
  m.Set("time", MakeBuiltin("time.time", TimeTime));
  m.Set("is_valid_timezone", MakeBuiltin("time.is_valid_timezone", TimeIsValidTimezone));
  // Duration constants, so scripts build durations such as time.hour * 2 or time.second / 10.
  m.Set("nanosecond", Duration::Make(1));
  m.Set("microsecond", Duration::Make(1000));
  m.Set("millisecond", Duration::Make(1000000));
  m.Set("second", Duration::Make(kSecond));
  m.Set("minute", Duration::Make(60 * kSecond));
  m.Set("hour", Duration::Make(3600 * kSecond));
  return NewModule("time", m);
}

}  // namespace starlark::modules
