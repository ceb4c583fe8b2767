/*
 * Exercises tweak::New and each tweak kind through the Tweak interface. Tests build tweaks with
 * MustNew, feed values through Apply and compare Describe's "<kind> <text>" rendering with
 * expected text. Delta and rate tests replay ordered readings per row against one tweak, because
 * those kinds keep the previous reading per row index. The decrease test also reads a process-wide
 * metric and captures logger output. The DateAndTime tests drive both convert targets with octet
 * strings and check DateAndTimeOffset's normalisation directly.
 */
#include "report/tweak/tweak.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "config/tweak.h"
#include "convert/convert.h"
#include "kit/metrics/manager.h"
#include "lib/kit/gotext/quote.h"
#include "logger/testing/capture_writer.h"
#include "metrics/global_metrics.h"
#include "report/tweak/convert.h"
#include "report/tweak/date_and_time.h"

namespace zendor::report::tweak {
namespace {

using namespace std::string_literals;
using std::chrono::seconds;
using convert::Value;
using TimePoint = std::chrono::system_clock::time_point;

// The -1 entry lets the enum test show an unsigned word with all bits set being read as signed.
const std::map<std::int64_t, std::string> kUpDown{{1, "up"}, {2, "down"}, {-1, "minus one"}};

// Every kind gets the same enum table; a construction failure is recorded as a test failure, and
// null comes back instead of the test aborting.
std::unique_ptr<Tweak> MustNew(std::string_view kind, std::string_view target = "",
                               logger::Logger logger = {}) {
  auto tweak = New(kind, kUpDown, target, std::move(logger));
  EXPECT_TRUE(tweak.has_value()) << kind << " " << target;
  return tweak ? std::move(*tweak) : nullptr;
}

// "<kind> <text>", or "none" for no value.
std::string Describe(const std::optional<Value>& value) {
  // An absent value renders as "none", which is how the expectations write a dropped field.
  if (!value) return "none";
  const std::string kind = convert::TypeName(*value);
  return kind + " " + std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return kit::gotext::Quote(v);
        } else if constexpr (std::is_same_v<T, convert::Bytes>) {
          return kit::gotext::Quote(v.Data);
        } else if constexpr (std::is_same_v<T, kit::gotext::Time>) {
          return kit::gotext::FormatRFC3339Nano(v);
        } else if constexpr (std::is_same_v<T, convert::Signed64> ||
                             std::is_same_v<T, snmp::UnsignedWord>) {
          // These wrapper types print only their numeric member.
          return std::to_string(v.Value);
        } else if constexpr (std::is_arithmetic_v<T>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          // The empty value prints as nothing, so it shows as "<nil> " with a trailing space.
          return "";
        } else {
          // Other kinds, such as addresses and OIDs, go through convert::ToString, and value()
          // requires that conversion to succeed.
          return convert::ToString(*value, false).value();
        }
      },
      *value);
}

TEST(TweakTest, NewChoosesByKind) {
  struct Case {
    std::string kind, target, want;
  } cases[] = {
      {"", "", "none"},
      {"enum", "", "tweak"},
      {"rate", "", "tweak"},
      {"delta", "", "tweak"},
      {"convert", "ipaddress", "tweak"},
      {"convert", "dateandtimeepoch", "tweak"},
      {"convert", "IPADDRESS", "error: unsupported convert target IPADDRESS"},
      {"convert", "", "error: unsupported convert target "},
      {"Enum", "", "error: unsupported tweak Enum"},
      {"scale", "", "error: unsupported tweak scale"},
  };
  for (const Case& c : cases) {
    // Only the outcome of construction matters here, so an empty enum table and a default logger
    // are enough.
    auto tweak = New(c.kind, {}, c.target, {});
    const std::string got =
        !tweak ? "error: " + tweak.error().Message() : (*tweak ? "tweak" : "none");
    EXPECT_EQ(got, c.want) << c.kind << " " << c.target;
  }
}

// The configuration refuses at load every target the report would refuse at run time.
TEST(TweakTest, ConfigurationKnowsEveryConvertTarget) {
  std::set<std::string, std::less<>> targets;
  for (const auto& [name, converter] : Converters()) targets.emplace(name);
  // Compared as sets, so order is ignored but a target missing on either side fails.
  EXPECT_EQ(targets, config::ConvertTargets());
}

// Only int64 and the unsigned word type are looked up. The uint64, Signed64, uint32, text and
// empty values pass as they came, and an unknown number becomes empty text.
TEST(TweakTest, EnumNamesWordSizeIntegersOnly) {
  struct Case {
    Value in;
    std::string want;
  } cases[] = {
      {std::int64_t{2}, "string \"down\""},
      {std::int64_t{3}, "string \"\""},
      {snmp::UnsignedWord{1}, "string \"up\""},
      {snmp::UnsignedWord{~0ull}, "string \"minus one\""},
      {convert::FromTyped(snmp::UnsignedWord{2}), "string \"down\""},
      {std::uint64_t{2}, "uint64 2"},
      {convert::FromTyped(std::uint64_t{2}), "uint64 2"},
      {convert::Signed64{2}, "int64 2"},
      {std::uint32_t{1}, "uint32 1"},
      {"1"s, "string \"1\""},
      {std::monostate{}, "<nil> "},
  };
  auto tweak = MustNew("enum");
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(tweak->Apply(c.in, "", "1.3.6.1", {})), c.want) << Describe(c.in);
  }
}

// One Apply call in a sequence: the row index, the reading, its collection time in seconds after a
// fixed start, and the expected rendering.
struct Step {
  std::string index;
  Value value;
  int at_seconds;
  std::string want;
};

void RunSteps(std::string_view kind, const std::vector<Step>& steps, std::string_view name) {
  // A fresh tweak for each sequence, so rows and bases from one sequence never reach the next.
  auto tweak = MustNew(kind);
  // Any fixed start works, since only differences between collection times enter a rate.
  const TimePoint start = std::chrono::sys_days{std::chrono::year{2024} / 5 / 26};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    auto got = tweak->Apply(s.value, s.index, "1.3.6.1.2.1.2.2.1.10",
                            start + seconds(s.at_seconds));
    EXPECT_EQ(Describe(got), s.want) << name << ", step " << i;
  }
}

// Worked numbers: a rate of 1000 then 4000 thirty seconds later gives 3000 / 30 = 100. Signed
// -2147483648 then 2147483647 gives 4294967295. After a decrease to 10 at 10 s, a reading of 40 at
// 20 s gives 30 / 10 = 3. The mixed-kind sequence keeps one row's base across integer kinds, so 7
// then 9 gives 2.
TEST(TweakTest, DeltaAndRateSequences) {
  struct Sequence {
    std::string name, kind;
    std::vector<Step> steps;
  } sequences[] = {
      {"delta rises",
       "delta",
       {{"1", std::uint64_t{100}, 0, "none"}, {"1", std::uint64_t{250}, 30, "uint64 150"}}},
      {"delta falls, then measures from the smaller value",
       "delta",
       {{"1", std::uint64_t{250}, 0, "none"},
        {"1", std::uint64_t{100}, 30, "none"},
        {"1", std::uint64_t{130}, 60, "uint64 30"}}},
      {"rows are independent",
       "delta",
       {{"1", std::uint64_t{10}, 0, "none"},
        {"2", std::uint64_t{500}, 0, "none"},
        {"1", std::uint64_t{15}, 30, "uint64 5"},
        {"3", std::uint64_t{1}, 30, "none"},
        {"2", std::uint64_t{800}, 30, "uint64 300"}}},
      {"every integer kind counts",
       "delta",
       {{"", snmp::UnsignedWord{7}, 0, "none"},
        {"", std::int64_t{9}, 1, "uint64 2"},
        {"", convert::Signed64{12}, 2, "uint64 3"},
        {"", std::uint64_t{20}, 3, "uint64 8"}}},
      {"signed integers compare and subtract as signed",
       "delta",
       {{"", std::int64_t{-10}, 0, "none"},
        {"", std::int64_t{3}, 1, "uint64 13"},
        {"", std::int64_t{-2147483648}, 2, "none"},
        {"", std::int64_t{2147483647}, 3, "uint64 4294967295"},
        {"", std::int64_t{-1}, 4, "none"},
        {"", convert::Signed64{std::numeric_limits<std::int64_t>::min()}, 5, "none"},
        {"", convert::Signed64{std::numeric_limits<std::int64_t>::max()}, 6, "uint64 18446744073709551615"}}},
      {"signed rate",
       "rate",
       {{"", std::int64_t{-10}, 0, "none"},
        {"", std::int64_t{20}, 10, "float64 3"},
        {"", std::int64_t{-5}, 20, "none"}}},
      {"TimeTicks and other kinds count as 0",
       "delta",
       {{"", std::uint32_t{500}, 0, "none"},
        {"", std::uint32_t{900}, 30, "uint64 0"},
        {"", 12.5, 60, "uint64 0"},
        {"", "17"s, 90, "uint64 0"}}},
      {"rate per second",
       "rate",
       {{"1", std::uint64_t{1000}, 0, "none"}, {"1", std::uint64_t{4000}, 30, "float64 100"}}},
      {"rate at an equal collection time gives none and becomes the base",
       "rate",
       {{"1", std::uint64_t{1000}, 0, "none"},
        {"1", std::uint64_t{2000}, 0, "none"},
        {"1", std::uint64_t{2500}, 10, "float64 50"}}},
      {"rate after a decrease",
       "rate",
       {{"1", std::uint64_t{1000}, 0, "none"},
        {"1", std::uint64_t{10}, 10, "none"},
        {"1", std::uint64_t{40}, 20, "float64 3"}}},
  };
  for (const Sequence& s : sequences) RunSteps(s.kind, s.steps, s.name);
}

TEST(TweakTest, CounterDecreaseIsCountedAndLogged) {
  static const auto manager = kit::metrics::NewManager();
  ASSERT_FALSE(metrics::InitGlobalMetrics(*manager, "v1"));
  auto writer = std::make_shared<logger::CaptureWriter>();
  auto tweak = MustNew("delta", "", logger::Logger::New(writer));
  // The counter is process-wide, so the test checks how much it grows rather than its absolute
  // value.
  const double before = metrics::GlobalMetric.CounterDecreaseCount.Value();

  // The first reading of row 7 only sets the base.
  EXPECT_FALSE(tweak->Apply(std::uint64_t{250}, "7", "1.3.6.1.2.1.2.2.1.10", {}));
  // Falling from 250 to 100 gives none, adds one to the counter and logs a decrease of 150.
  EXPECT_FALSE(tweak->Apply(std::uint64_t{100}, "7", "1.3.6.1.2.1.2.2.1.10", {}));

  EXPECT_EQ(metrics::GlobalMetric.CounterDecreaseCount.Value() - before, 1);
  const auto entry = writer->Only();
  EXPECT_EQ(entry["l"], "warn");
  EXPECT_EQ(entry["m"], "counter decrease");
  EXPECT_EQ(entry["index"], "7");
  EXPECT_EQ(entry["oid"], "1.3.6.1.2.1.2.2.1.10");
  EXPECT_EQ(entry["previous_value"], 250);
  EXPECT_EQ(entry["current_value"], 100);
  EXPECT_EQ(entry.value("decrease", 0), 150);
  // The warning reports the drop as a decrease and carries no delta field.
  EXPECT_FALSE(entry.contains("delta"));

  // A 64-bit counter that wraps fell too: by all but its new reading.
  writer->Clear();
  // A reading just below the 64-bit maximum followed by 100 is treated as a decrease:
  // 18446744073709551500 - 100 = 18446744073709551400.
  EXPECT_FALSE(tweak->Apply(std::uint64_t{18446744073709551500u}, "8", "1.3.6.1.2.1.31.1.1.1.6", {}));
  EXPECT_FALSE(tweak->Apply(std::uint64_t{100}, "8", "1.3.6.1.2.1.31.1.1.1.6", {}));
  const auto wrapped = writer->Only();
  EXPECT_EQ(wrapped.value("decrease", std::uint64_t{0}), 18446744073709551400u);
  EXPECT_FALSE(wrapped.contains("delta"));

  // An INTEGER falls as a signed number does, and the warning says so.
  writer->Clear();
  EXPECT_FALSE(tweak->Apply(std::int64_t{3}, "9", "1.3.6.1.4.1.9.9.1", {}));
  // As signed numbers, 3 falls to -2147483648, a decrease of 3 + 2147483648 = 2147483651; the log
  // shows both readings with their signs.
  EXPECT_FALSE(tweak->Apply(std::int64_t{-2147483648}, "9", "1.3.6.1.4.1.9.9.1", {}));
  const auto fell = writer->Only();
  EXPECT_EQ(fell["previous_value"], 3);
  EXPECT_EQ(fell["current_value"], -2147483648);
  EXPECT_EQ(fell.value("decrease", std::int64_t{0}), 2147483651);
}

// Each target converts the kinds it understands and passes any other value unchanged, as the
// text-in ipaddress case and the uint64 cases show.
TEST(TweakTest, ConvertTargets) {
  // The eight-byte DateAndTime form carries no zone; appending a sign byte and two more bytes
  // gives the eleven-byte form with an offset.
  const std::string octets = "\x07\xe8\x05\x1a\x0d\x1e\x0f\x03"s;
  struct Case {
    std::string target;
    Value in;
    std::string want;
  } cases[] = {
      {"ipaddress", convert::Bytes{"\xc0\x00\x02\x01"s}, "IpAddr 192.0.2.1"},
      {"ipaddress", "192.0.2.1"s, "string \"192.0.2.1\""},
      {"hardwareaddress", "00:1A:2b:3c:4d:5e"s, "HardwareAddr 00:1a:2b:3c:4d:5e"},
      {"hardwareaddress", std::int64_t{5}, "int 5"},
      {"bytes", "ab"s, "bytes \"ab\""},
      {"bytes", kit::netaddr::HardwareAddr{"\x01"}, "HardwareAddr 01"},
      {"string", convert::Bytes{"ab\0c\xff"s}, "string \"abc\uFFFD\""},
      {"string", snmp::OID("1.3.6"), "string \"1.3.6\""},
      {"string", std::uint64_t{5}, "uint64 5"},
      {"dateandtime", octets, "Time 2024-05-26T13:30:15.3Z"},
      {"dateandtime", convert::Bytes{octets + "-\x04\x00"s}, "Time 2024-05-26T13:30:15.3-04:00"},
      {"dateandtime", octets + "+\x05\x1e"s, "Time 2024-05-26T13:30:15.3+05:30"},
      {"dateandtime", octets + "\x00\x05\x1e"s, "Time 2024-05-26T13:30:15.3+05:30"},
      {"dateandtime", octets + "+\x00\x00"s, "Time 2024-05-26T13:30:15.3Z"},
      {"dateandtime", octets + "\x01"s, "string \"\\a\\xe8\\x05\\x1a\\r\\x1e\\x0f\\x03\\x01\""},
      {"dateandtime", std::uint64_t{1}, "uint64 1"},
      {"dateandtimeepoch", octets, "int64 1716730215"},
      {"dateandtimeepoch", octets + "-\x04\x00"s, "int64 1716744615"},
      {"dateandtimeepoch", octets + "+\x05\x1e"s, "int64 1716710415"},
      {"dateandtimeepoch", "2024"s, "string \"2024\""},
  };
  // A nine-byte input fits neither form and comes back unchanged, shown here as escaped text. A
  // zero sign byte is read like a plus sign.
  for (const Case& c : cases) {
    // The epoch cases agree with the zoned ones: 1716730215 in UTC, plus 14400 s for -04:00 gives
    // 1716744615, and minus 19800 s for +05:30 gives 1716710415.
    auto tweak = MustNew("convert", c.target);
    EXPECT_EQ(Describe(tweak->Apply(c.in, "", "", {})), c.want)
        << c.target << " " << Describe(c.in);
  }
}

// Octets with a field out of range are no point in time and pass unchanged.
TEST(TweakTest, DateAndTimeOutOfRangePassesUnchanged) {
  const std::string day = "\x07\xea\x01\x01"s;
  const std::string octets = day + "\x00\x00\x00\x00"s;
  const std::vector<std::string> invalid = {
      "\x07\xea\x0d\x20\x04\x15\x2a\x03"s,  // month 13, day 32
      "\x07\xea\x00\x01\x00\x00\x00\x00"s,  // month 0
      "\x07\xea\x01\x00\x00\x00\x00\x00"s,  // day 0
      "\x07\xea\x02\x1e\x00\x00\x00\x00"s,  // 30 February 2026
      "\x07\xe9\x02\x1d\x00\x00\x00\x00"s,  // 29 February 2025
      "\x07\x6c\x02\x1d\x00\x00\x00\x00"s,  // 29 February 1900
      "\x07\xea\x04\x1f\x00\x00\x00\x00"s,  // 31 April 2026
      "\x07\xea\x0b\x1f\x00\x00\x00\x00"s,  // 31 November 2026
      day + "\x18\x00\x00\x00"s,            // hour 24
      day + "\x00\x3c\x00\x00"s,            // minute 60
      day + "\x00\x00\x3d\x00"s,            // second 61
      day + "\x00\x00\x00\x0a"s,            // deciseconds 10
      octets + "*\x05\x00"s,                // no zone sign
      octets + "+\x0f\x00"s,                // 15 hours from UTC
      octets + "-\x05\x3c"s,                // 60 minutes
  };
  // Each invalid case is tried against both targets, both as text and as bytes, and must render
  // exactly as its input did.
  for (const std::string& in : invalid) {
    for (const char* target : {"dateandtime", "dateandtimeepoch"}) {
      for (const Value& value : {Value(in), Value(convert::Bytes{in})}) {
        EXPECT_EQ(Describe(MustNew("convert", target)->Apply(value, "", "", {})), Describe(value))
            << target << " " << Describe(value);
      }
    }
  }
  // The bounds themselves convert.
  EXPECT_EQ(Describe(MustNew("convert", "dateandtime")
                         ->Apply("\x07\xea\x0c\x1f\x17\x3b\x3c\x09-\x0e\x3b"s, "", "", {})),
            "Time 2027-01-01T00:00:00.9-14:59");
  // So do the last days of months, leap days included.
  const std::pair<std::string, std::string> last_days[] = {
      {"\x07\xe8\x02\x1d"s, "2024-02-29"},
      {"\x07\xd0\x02\x1d"s, "2000-02-29"},
      {"\x07\xe9\x02\x1c"s, "2025-02-28"},
      {"\x07\xea\x04\x1e"s, "2026-04-30"},
      {"\x07\xea\x01\x1f"s, "2026-01-31"},
  };
  // Together with the invalid list, these cases show that 2000 counts as a leap year while 1900
  // does not.
  for (const auto& [date, want] : last_days) {
    const Value midnight = date + "\x00\x00\x00\x00"s;
    EXPECT_EQ(Describe(MustNew("convert", "dateandtime")->Apply(midnight, "", "", {})),
              "Time " + want + "T00:00:00Z");
  }
}

// DateAndTimeOffset::Time itself carries overflowing fields forward instead of rejecting them:
// month 13 of 2023 becomes January 2024, day 0 of March 2024 becomes 29 February, and 255
// deciseconds become 25.5 seconds.
TEST(TweakTest, DateAndTimeNormalisesOutOfRangeFields) {
  struct Case {
    DateAndTimeOffset in;
    std::string want;
  } cases[] = {
      {{{2023, 13, 1, 0, 0, 0, 0}}, "2024-01-01T00:00:00Z"},
      {{{2024, 3, 0, 0, 0, 0, 0}}, "2024-02-29T00:00:00Z"},
      {{{2023, 2, 29, 0, 0, 0, 0}}, "2023-03-01T00:00:00Z"},
      {{{2024, 0, 15, 0, 0, 0, 0}}, "2023-12-15T00:00:00Z"},
      {{{2024, 12, 31, 23, 59, 60, 0}}, "2025-01-01T00:00:00Z"},
      {{{2024, 1, 1, 24, 60, 0, 10}}, "2024-01-02T01:00:01Z"},
      {{{2024, 1, 1, 0, 0, 0, 255}}, "2024-01-01T00:00:25.5Z"},
      {{{1969, 12, 31, 23, 59, 59, 9}}, "1969-12-31T23:59:59.9Z"},
      {{{2024, 1, 1, 2, 0, 0, 0}, '-', 14, 0}, "2024-01-01T02:00:00-14:00"},
      {{{2024, 1, 1, 2, 0, 0, 0}, '+', 0, 90}, "2024-01-01T02:00:00+01:30"},
  };
  // An offset of 90 minutes renders as +01:30, so offset minutes roll over into hours too.
  for (const Case& c : cases) {
    EXPECT_EQ(kit::gotext::FormatRFC3339Nano(c.in.Time()), c.want) << c.want;
  }
  // Even the largest year, month and day values yield the exact second count given below.
  DateAndTimeOffset far;
  far.Year = 65535;
  far.Month = 255;
  far.Day = 255;
  EXPECT_EQ(far.Time().unix_seconds, 2'006'607'427'200);
}

}  // namespace
}  // namespace zendor::report::tweak
