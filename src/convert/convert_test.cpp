/*
 * Table-driven tests of the four conversions declared in convert.h, run against both collector
 * values and script values. An Input holds either kind. Each *Outcome helper visits it, so the
 * matching overload is called, and reduces the result to one string: the rendered value, or
 * "error: " plus the message. Each TEST then compares that string with the case's want and names
 * the failing case.
 */
#include "convert/convert.h"

#include <gtest/gtest.h>

#include "lib/starlark/objects.h"

namespace zendor::convert {
namespace {

using namespace std::string_literals;

using Input = std::variant<Value, starlark::Value>;

// Text makes a collector std::string and Raw a Bytes value. Collector and Script wrap any other
// value, so every table row reads alike whatever its input kind.
Input Text(std::string text) { return Value(std::move(text)); }
Input Raw(std::string bytes) { return Value(Bytes{std::move(bytes)}); }
Input Collector(Value value) { return value; }
Input Script(starlark::Value value) { return value; }

// Builds the script list that byte-reading conversions accept, one integer per byte. An empty
// vector gives an empty list, which ToBytes turns into an empty string.
starlark::Value ScriptInts(std::vector<std::int64_t> numbers) {
  std::vector<starlark::Value> items;
  for (std::int64_t n : numbers) items.push_back(starlark::Value::Int(n));
  return starlark::MakeList(std::move(items));
}

// The result's text, or "error: " and the error's text.
template <class T, class Show>
std::string Outcome(const kit::errors::Result<T>& result, Show show) {
  // The error branch is tested first. Success goes through show, so one helper serves both string
  // results and address types.
  if (!result) return "error: " + result.error().Message();
  return show(*result);
}

std::string BytesOutcome(const Input& input) {
  // The generic lambda is instantiated for both alternatives, and std::visit calls ToBytes(Value)
  // or ToBytes(starlark::Value) depending on what the Input holds.
  auto result = std::visit([](const auto& v) { return ToBytes(v); }, input);
  return Outcome(result, [](const std::string& s) { return s; });
}

std::string StringOutcome(const Input& input, bool strip) {
  auto result = std::visit([&](const auto& v) { return ToString(v, strip); }, input);
  return Outcome(result, [](const std::string& s) { return s; });
}

std::string HwAddrOutcome(const Input& input) {
  auto result = std::visit([](const auto& v) { return ToHwAddr(v); }, input);
  // Addresses are compared through their String form; for example, six octets print as
  // "00:1a:2b:3c:4d:5e".
  return Outcome(result, [](const kit::netaddr::HardwareAddr& a) { return a.String(); });
}

std::string IpAddrOutcome(const Input& input, bool parse) {
  auto result = std::visit([&](const auto& v) { return ToIpAddr(v, parse); }, input);
  return Outcome(result, [](const kit::netaddr::IpAddr& a) { return a.String(); });
}

// name only labels a failing case; want is the exact Outcome text, error prefix included.
struct Case {
  std::string name;
  Input input;
  std::string want;
};

// Among others, "item above a byte" holds two bad items (256 at index 2 and 300 at index 3), and
// the expected error names only index 2. The Uint(~0ull) item exceeds the int64 range, so it fails
// before any byte-range check.
TEST(ConvertTest, ToBytes) {
  const Case cases[] = {
      {"text", Text("ab"), "ab"},
      {"byte string", Raw("\0\xff"s), "\0\xff"s},
      {"hardware address", Collector(kit::netaddr::HardwareAddr{"\x01\x02"}),
       "error: unsupported type: HardwareAddr"},
      {"integer", Collector(std::int64_t{7}), "error: unsupported type: int"},
      {"none", Collector(std::monostate{}), "error: unsupported type: <nil>"},
      {"script string", Script(starlark::Value::String("é")), "é"},
      {"script bytes", Script(starlark::Value::Bytes("\x01\xfe")), "\x01\xfe"},
      {"script list", Script(ScriptInts({1, 2, 255})), "\x01\x02\xff"},
      {"empty list", Script(ScriptInts({})), ""},
      {"item above a byte", Script(ScriptInts({1, 2, 256, 300})),
       "error: list item 2 out of byte range: 256"},
      {"negative item", Script(ScriptInts({-1})), "error: list item 0 out of byte range: -1"},
      {"item not an integer",
       Script(starlark::MakeList({starlark::Value::Int(1), starlark::Value::String("a")})),
       "error: list item 1 is not an integer: string"},
      {"item beyond int64", Script(starlark::MakeList({starlark::Value::Uint(~0ull)})),
       "error: list item 0 could not be converted to int64"},
      {"tuple", Script(starlark::MakeTuple({starlark::Value::Int(1)})),
       "error: unsupported type: tuple"},
      {"script none", Script(starlark::Value::None()), "error: unsupported type: NoneType"},
  };
  // EXPECT_EQ does not stop the loop, so every case runs and each failure is tagged with its name.
  for (const Case& c : cases) EXPECT_EQ(BytesOutcome(c.input), c.want) << c.name;
}

// Without strip, texts and bytes pass through unchanged; the ""s literal keeps the embedded NUL.
// Plain collector numbers and booleans fail, while their script counterparts print as the script
// prints them, for example True and None.
TEST(ConvertTest, ToStringWithoutStrip) {
  const Case cases[] = {
      {"text keeps control bytes", Text("a\0b"s), "a\0b"s},
      {"byte string", Raw("\xff"), "\xff"},
      {"OID", Collector(snmp::OID("1.3.6.1")), "1.3.6.1"},
      {"hardware address", Collector(kit::netaddr::HardwareAddr{"\x00\x1a\xff"s}), "00:1a:ff"},
      {"IP address", Collector(kit::netaddr::IpAddr{"\xc0\x00\x02\x01"s, ""}), "192.0.2.1"},
      {"IP address without bytes", Collector(kit::netaddr::IpAddr{}), "invalid IP"},
      {"big integer", Collector(snmp::BigInt{"-18446744073709551616"}),
       "-18446744073709551616"},
      {"point in time",
       Collector(kit::gotext::InUTC(std::chrono::sys_seconds(std::chrono::seconds(1716730215)))),
       "2024-05-26 13:30:15 +0000 UTC"},
      {"integer", Collector(std::int64_t{42}), "error: unsupported type: int"},
      {"counter", Collector(std::uint64_t{42}), "error: unsupported type: uint64"},
      {"float", Collector(1.5), "error: unsupported type: float64"},
      {"boolean", Collector(true), "error: unsupported type: bool"},
      {"script string is not quoted", Script(starlark::Value::String("a\"b")), "a\"b"},
      {"script bytes", Script(starlark::Value::Bytes("\xff\x01")), "\xff\x01"},
      {"script integer", Script(starlark::Value::Int(42)), "42"},
      {"script float", Script(starlark::Value::Float(1.5)), "1.5"},
      {"script boolean", Script(starlark::Value::Bool(true)), "True"},
      {"script none", Script(starlark::Value::None()), "None"},
      {"script list", Script(ScriptInts({1, 2})), "[1, 2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(StringOutcome(c.input, false), c.want) << c.name;
}

// Strip cases: in "x\xe2\x82" the truncated three-byte sequence yields one U+FFFD per byte, so
// two. An encoded surrogate gives three. U+0085 is kept because it counts as white space.
// Zero-width space (a format character), private use and unassigned code points are dropped.
TEST(ConvertTest, ToStringStripKeepsGraphicAndWhiteSpace) {
  const Case cases[] = {
      {"NUL dropped, invalid byte replaced", Raw("ab\0c\xff"s), "abc\uFFFD"},
      {"truncated sequence, one replacement per byte", Text("x\xe2\x82"), "x\uFFFD\uFFFD"},
      {"encoded surrogate is invalid", Text("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD"},
      {"white space kept", Text("a\t\n\v\f\r b\u0085\u00a0\u2028\u3000"),
       "a\t\n\v\f\r b\u0085\u00a0\u2028\u3000"},
      {"controls, format, private use, unassigned dropped",
       Text("a\x01\x7f\u0080\u200b\ue000\u0378\U000F0000z"), "az"},
      {"letters, marks, symbols kept", Text("e\u0301 \u00e9 \u20ac \U0001F600 \u00bd"),
       "e\u0301 \u00e9 \u20ac \U0001F600 \u00bd"},
      {"script bytes", Script(starlark::Value::Bytes("\0ok"s)), "ok"},
      {"collector integer still fails", Collector(std::int64_t{1}),
       "error: unsupported type: int"},
  };
  // Strip only filters text output; it does not widen the accepted types, so a collector integer
  // still fails.
  for (const Case& c : cases) EXPECT_EQ(StringOutcome(c.input, true), c.want) << c.name;
}

// Only uniform notations of 6, 8 or 20 octets parse. "00:1a-2b:3c:4d:5e" mixes separators and so
// falls back to its 17 ASCII bytes. Seven colon pairs also fall back. An empty text gives an empty
// address rather than an error.
TEST(ConvertTest, ToHwAddr) {
  const Case cases[] = {
      {"colon form, mixed case", Text("00:1A:2b:3c:4d:5e"), "00:1a:2b:3c:4d:5e"},
      {"dash form", Text("00-1a-2b-3c-4d-5e"), "00:1a:2b:3c:4d:5e"},
      {"dot form", Text("0000.5e00.5301"), "00:00:5e:00:53:01"},
      {"8 octets", Text("01:02:03:04:05:06:07:08"), "01:02:03:04:05:06:07:08"},
      {"20 octets", Text("0102.0304.0506.0708.090a.0b0c.0d0e.0f10.1112.1314"),
       "01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10:11:12:13:14"},
      {"mixed separators are bytes", Text("00:1a-2b:3c:4d:5e"),
       "30:30:3a:31:61:2d:32:62:3a:33:63:3a:34:64:3a:35:65"},
      {"7 octets are bytes", Text("01:02:03:04:05:06:07"),
       "30:31:3a:30:32:3a:30:33:3a:30:34:3a:30:35:3a:30:36:3a:30:37"},
      {"binary text of 6 bytes", Raw("\x00\x1a\x2b\x3c\x4d\x5e"s), "00:1a:2b:3c:4d:5e"},
      {"empty", Text(""), ""},
      {"hardware address round trip", Collector(kit::netaddr::HardwareAddr{"\x00\x1a\x2b\x3c\x4d\x5e"s}),
       "00:1a:2b:3c:4d:5e"},
      {"integer", Collector(std::int64_t{1}), "error: unsupported type: int"},
      {"OID has text but no bytes", Collector(snmp::OID("1.3")), "error: unsupported type: OID"},
      {"script list", Script(ScriptInts({0, 1, 2, 3, 4, 0xff})), "00:01:02:03:04:ff"},
      {"script string", Script(starlark::Value::String("aa:bb:cc:dd:ee:ff")),
       "aa:bb:cc:dd:ee:ff"},
      {"script integer", Script(starlark::Value::Int(5)), "error: unsupported type: int"},
  };
  for (const Case& c : cases) EXPECT_EQ(HwAddrOutcome(c.input), c.want) << c.name;
}

// In binary mode, 8 bytes are an IPv4 address followed by a 4-byte zone index, and 20 bytes are
// IPv6 plus a zone index; the zone is dropped. An IPv4-mapped IPv6 address keeps its IPv6 form.
// Bad lengths list the bytes in decimal.
TEST(ConvertTest, ToIpAddrFromBinary) {
  const Case cases[] = {
      {"IPv4", Raw("\xc0\x00\x02\x01"s), "192.0.2.1"},
      {"IPv4 with zone index", Raw("\xc0\x00\x02\x01\x00\x00\x00\x03"s),
       "192.0.2.1"},
      {"IPv6", Raw("\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01"),
       "2001:db8::1"},
      {"IPv4-mapped stays IPv6", Raw(std::string(10, '\0') + "\xff\xff\xc0\x00\x02\x01"s),
       "::ffff:192.0.2.1"},
      {"IPv6 with zone index",
       Raw("\xfe\x80"s + std::string(13, '\0') + "\x01" + "\x00\x00\x00\x07"s),
       "fe80::1"},
      {"5 bytes", Raw("\xc0\x00\x02\x01\x00"s),
       "error: unsupported binary IP address length: 5 ([192 0 2 1 0])"},
      {"empty", Text(""), "error: unsupported binary IP address length: 0 ([])"},
      {"integer", Collector(std::uint32_t{1}), "error: unsupported type: uint32"},
      {"script list", Script(ScriptInts({10, 0, 0, 1})), "10.0.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(IpAddrOutcome(c.input, false), c.want) << c.name;
}

// In parse mode, leading zeros and three-part IPv4 are rejected. A zone must be non-empty and is
// accepted only on IPv6. Non-printing bytes are escaped in the error, so a Raw binary address
// shows as \xc0... text. An IpAddr value passes through unparsed.
TEST(ConvertTest, ToIpAddrParsed) {
  const Case cases[] = {
      {"IPv4", Text("192.0.2.1"), "192.0.2.1"},
      {"leading zero", Text("192.0.2.01"), "error: invalid IP address \"192.0.2.01\""},
      {"three parts", Text("192.0.2"), "error: invalid IP address \"192.0.2\""},
      {"IPv6", Text("2001:DB8:0:0::1"), "2001:db8::1"},
      {"IPv4 tail", Text("::ffff:192.0.2.1"), "::ffff:192.0.2.1"},
      {"zone", Text("fe80::1%eth0"), "fe80::1%eth0"},
      {"empty zone", Text("fe80::1%"), "error: invalid IP address \"fe80::1%\""},
      {"IPv4 with zone", Text("192.0.2.1%eth0"), "error: invalid IP address \"192.0.2.1%eth0\""},
      {"embedded NUL", Text("192.0.2.1\0.9"s),
       "error: invalid IP address \"192.0.2.1\\x00.9\""},
      {"binary bytes are no text form", Raw("\xc0\x00\x02\x01"s),
       "error: invalid IP address \"\\xc0\\x00\\x02\\x01\""},
      {"IP address value", Collector(kit::netaddr::IpAddr{"\xc0\x00\x02\x01"s, ""}), "192.0.2.1"},
      {"integer", Collector(std::int64_t{1}), "error: unsupported type: int"},
      {"script string", Script(starlark::Value::String("10.0.0.1")), "10.0.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(IpAddrOutcome(c.input, true), c.want) << c.name;
}

}  // namespace
}  // namespace zendor::convert
