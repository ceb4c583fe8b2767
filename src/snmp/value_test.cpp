/*
 * Checks how an SNMP variable bound to an OID is read back as a typed value, turned into a script
 * value, printed as text, gathered from a packet and written as an snmprec line. Each table case
 * builds a Value with Make, then compares what Get returns (the typed value and its flag) with the
 * text a RecordingBuilder captured from ScriptValue. The cases pin down that a missing value, or
 * one the tag does not promise, reads as none with the flag false. They also fix which tags give
 * numbers, text, OIDs, floats or raw bytes.
 */
#include "snmp/value.h"

#include <gtest/gtest.h>

#include <limits>

#include "snmp/snmprec_record.h"

namespace zendor::snmp {
namespace {

using snmplib::Asn1BER;
using snmplib::Variable;

// Records the one conversion it receives as text.
class RecordingBuilder : public scriptvalue::ScriptValueBuilder {
 public:
  // Holds the last call's rendering and stays empty if ScriptValue calls nothing, so a case
  // expecting "None" proves None itself was called.
  std::string got;
  void None() override { got = "None"; }
  void Bool(bool v) override { got = v ? "True" : "False"; }
  void Int(std::int64_t v) override { got = "int " + std::to_string(v); }
  // Unsigned and big integers share the "int" prefix with signed ones, so a script sees one
  // integer kind whatever width the value had.
  void Uint(std::uint64_t v) override { got = "int " + std::to_string(v); }
  void BigInt(std::string_view v) override { got = "int " + std::string(v); }
  void String(std::string_view v) override { got = "str " + std::string(v); }
  void Oid(std::string_view v) override { got = "oid " + std::string(v); }
  void Float(double v) override { got = "float " + std::to_string(v); }
  void Bytes(std::string_view v) override { got = "bytes " + std::string(v); }
  // SNMP values are scalars of the kinds above.
  void BeginList() override { ADD_FAILURE(); }
  void EndList() override { ADD_FAILURE(); }
  void BeginDict() override { ADD_FAILURE(); }
  void EndDict() override { ADD_FAILURE(); }
  void BeginStruct(std::string_view) override { ADD_FAILURE(); }
  void EndStruct() override { ADD_FAILURE(); }
  void Key(std::string_view) override { ADD_FAILURE(); }
};

// Feeds the value to a fresh builder and returns what it recorded, which is the empty string if no
// builder method was called.
std::string Script(const Value& value) {
  RecordingBuilder builder;
  value.ScriptValue(builder);
  return builder.got;
}

// The Value's OID is made from the text without a leading dot, while the variable's name carries
// one, as the names in the packet test below do.
Value Make(std::string oid, Asn1BER tag, snmplib::VariableValue held) {
  return Value(OID(oid), Variable{"." + oid, tag, std::move(held)}, {});
}

TEST(ValueTest, TypedReadAndScriptConversion) {
  // Counter64 must keep its full range: the maximum, 18446744073709551615, comes back unchanged
  // both typed and as script text.
  constexpr auto kMax64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string name;
    Value value;
    TypedValue typed;
    bool ok;
    std::string script;
  };
  // The first two cases differ only by one more arc on the same OID: under that exact OID the
  // bytes read as a hardware address, which gives no script value, and one arc lower they read as
  // plain text. Counter32 reads as an UnsignedWord and Uinteger32 as a BigInt, but TimeTicks as a
  // plain uint32. An OpaqueFloat widens to double, so 19.25 prints as 19.250000 through
  // std::to_string. Decimal text under an unknown tag reads as a big integer with leading zeros
  // dropped ("-007" becomes -7), while the same kind of text under Opaque stays bytes ("-0012"
  // unchanged).
  std::vector<Case> cases = {
      {"phys address", Make("1.3.6.1.2.1.2.2.1.6", Asn1BER::OctetString, std::string("\x00\x1a\xff", 3)),
       kit::netaddr::HardwareAddr{std::string("\x00\x1a\xff", 3)}, true, "None"},
      {"octets elsewhere", Make("1.3.6.1.2.1.2.2.1.6.1", Asn1BER::OctetString, std::string("ab")),
       std::string("ab"), true, "str ab"},
      {"counter64 max", Make("1.2", Asn1BER::Counter64, kMax64), kMax64, true,
       "int 18446744073709551615"},
      {"counter32", Make("1.2", Asn1BER::Counter32, std::uint32_t{7}), UnsignedWord{7}, true, "int 7"},
      {"timeticks", Make("1.2", Asn1BER::TimeTicks, std::uint32_t{7}), std::uint32_t{7}, true, "int 7"},
      {"integer", Make("1.2", Asn1BER::Integer, std::int64_t{-5}), std::int64_t{-5}, true, "int -5"},
      // No value, or one the tag does not promise, reads as none: never as
      // a zero, a false or an empty text.
      {"wrong held kind", Make("1.2", Asn1BER::Integer, std::string("x")), std::monostate(), false,
       "None"},
      {"boolean without value", Make("1.2", Asn1BER::Boolean, std::monostate()), std::monostate(),
       false, "None"},
      {"octets without value", Make("1.2", Asn1BER::OctetString, std::monostate()), std::monostate(),
       false, "None"},
      {"gauge without value", Make("1.2", Asn1BER::Gauge32, std::monostate()), std::monostate(),
       false, "None"},
      {"unknown tag without value", Make("1.2", static_cast<Asn1BER>(99), std::monostate()),
       std::monostate(), false, "None"},
      {"bit string of bytes", Make("1.2", Asn1BER::BitString, std::string("abc")), std::monostate(),
       false, "None"},
      {"unknown tag of decimal bytes", Make("1.2", static_cast<Asn1BER>(99), std::string("-007")),
       BigInt{"-7"}, true, "int -7"},
      {"boolean", Make("1.2", Asn1BER::Boolean, false), false, true, "False"},
      {"null", Make("1.2", Asn1BER::Null, std::monostate()), std::monostate(), true, "None"},
      {"no such instance", Make("1.2", Asn1BER::NoSuchInstance, std::monostate()), std::monostate(),
       false, "None"},
      {"object id", Make("1.2", Asn1BER::ObjectIdentifier, std::string(".1.3.6.1.")), OID("1.3.6.1"),
       true, "oid 1.3.6.1"},
      {"ip address", Make("1.2", Asn1BER::IPAddress, std::string("10.0.0.1")), std::string("10.0.0.1"),
       true, "str 10.0.0.1"},
      {"opaque float", Make("1.2", Asn1BER::OpaqueFloat, 19.25f), 19.25, true, "float 19.250000"},
      {"opaque double", Make("1.2", Asn1BER::OpaqueDouble, 1e308), 1e308, true,
       "float " + std::to_string(1e308)},
      {"uinteger32", Make("1.2", Asn1BER::Uinteger32, std::uint32_t{42}), BigInt{"42"}, true, "int 42"},
      {"end of mib", Make("1.2", Asn1BER::EndOfMibView, std::monostate()), std::monostate(), false,
       "None"},
      {"opaque bytes", Make("1.2", Asn1BER::Opaque, std::string("\x01\x02")),
       OpaqueBytes{"\x01\x02"}, true, "bytes \x01\x02"},
      {"decimal opaque bytes", Make("1.2", Asn1BER::Opaque, std::string("-0012")),
       OpaqueBytes{"-0012"}, true, "bytes -0012"},
  };
  // SCOPED_TRACE adds the case name to every failure inside the loop. Get returns the typed value
  // and a flag telling whether the tag promised it: Null reads as none with the flag true,
  // NoSuchInstance and EndOfMibView with it false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [typed, ok] = c.value.Get();
    EXPECT_EQ(typed, c.typed);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(Script(c.value), c.script);
  }
}

// The text form ends with a newline after the closing brace and shows a value that is absent as
// <nil>.
TEST(ValueTest, StringForm) {
  EXPECT_EQ(Make("1.3.6.1.2.1.2.1.0", Asn1BER::Integer, std::int64_t{5}).String(),
            "{ OID: 1.3.6.1.2.1.2.1.0, Value: 5 }\n");
  EXPECT_EQ(Make("1.2", Asn1BER::NoSuchInstance, std::monostate()).String(),
            "{ OID: 1.2, Value: <nil> }\n");
}

TEST(ValueTest, ValuesOfPacket) {
  snmplib::Pdu packet;
  packet.Variables = {{".1.3.6.1.2.1.1.5.0", Asn1BER::OctetString, std::string("r1")},
                      {".1.3.6.1.2.1.1.3.0", Asn1BER::TimeTicks, std::uint32_t{9}}};
  // Both values carry the same Time, so one stamp is taken for the whole packet rather than one
  // per variable.
  auto values = Values(packet);
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0].OID.String(), ".1.3.6.1.2.1.1.5.0");
  EXPECT_EQ((*values)[0].Time, (*values)[1].Time);

  // A nonzero error status fails the whole packet, and the status is named in the message: 2 reads
  // as NoSuchName.
  packet.ErrorStatus = 2;
  auto failed = Values(packet);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "error packet: NoSuchName");
}

// Get takes a pointer and refuses null with its own message. OctetString and IPAddress both read
// as text.
TEST(ValueTest, GetText) {
  EXPECT_EQ(Get<std::string>(nullptr).error().Message(), "nil SNMP value");
  Value text = Make("1.2", Asn1BER::OctetString, std::string("eth0"));
  EXPECT_EQ(Get<std::string>(&text).value(), "eth0");
  Value ip = Make("1.2", Asn1BER::IPAddress, std::string("10.0.0.1"));
  EXPECT_EQ(Get<std::string>(&ip).value(), "10.0.0.1");

  // An OID is not text. The error names the kind wanted and the kind found, then the OID, the
  // tag's name and the raw value in quotes, or <nil> when there is none.
  Value oid = Make("1.2", Asn1BER::ObjectIdentifier, std::string(".1.3"));
  EXPECT_EQ(Get<std::string>(&oid).error().Message(),
            "expected string got OID for 1.2 (ObjectIdentifier: \".1.3\")");
  Value missing = Make("1.2", Asn1BER::NoSuchInstance, std::monostate());
  EXPECT_EQ(Get<std::string>(&missing).error().Message(),
            "expected string got <nil> for 1.2 (NoSuchInstance: <nil>)");
}

// Each snmprec line is the OID without its leading dot, the tag's number and the value, split by
// "|". An x after the tag marks a value written in hex: an octet string as its bytes, an IP
// address as four bytes (sixteen for IPv6) and four zero bytes for text that is no address.
// Counters and integers stay decimal, and an OID value loses its end dots. NoSuchObject and
// OpaqueFloat leave the value field empty.
TEST(SnmpRecordTest, Lines) {
  struct Case {
    Variable pdu;
    std::string line;
  };
  std::vector<Case> cases = {
      {{".1.3.6.1.2.1.1.5.0", Asn1BER::OctetString, std::string("router1")},
       "1.3.6.1.2.1.1.5.0|4x|726f7574657231"},
      {{".1.2", Asn1BER::Counter64, std::numeric_limits<std::uint64_t>::max()},
       "1.2|70|18446744073709551615"},
      {{".1.2", Asn1BER::IPAddress, std::string("10.0.0.1")}, "1.2|64x|0a000001"},
      {{".1.2", Asn1BER::IPAddress, std::string("nope")}, "1.2|64x|00000000"},
      {{".1.2", Asn1BER::IPAddress, std::string("::1")},
       "1.2|64x|00000000000000000000000000000001"},
      {{".1.2", Asn1BER::Integer, std::int64_t{-3}}, "1.2|2|-3"},
      {{".1.2", Asn1BER::ObjectIdentifier, std::string(".1.3.6.")}, "1.2|6|1.3.6"},
      {{".1.2", Asn1BER::NoSuchObject, std::monostate()}, "1.2|128|"},
      {{".1.2", Asn1BER::OpaqueFloat, 1.5f}, "1.2|120|"},
  };
  for (const Case& c : cases) EXPECT_EQ(PDUToSnmpRec(c.pdu), c.line);
}

}  // namespace
}  // namespace zendor::snmp
