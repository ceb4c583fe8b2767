/*
 * Tests ParseSnmprec on snmprec text: writer round trips, each value encoding, error messages
 * naming the source and physical line, lines warned about and left out, numeric ordering, and
 * inline and rule-based variations. MustParse and Bindings reduce a result to the bindings
 * compared with expectations. Warnings are checked by capturing logger entries as JSON and reading
 * their message, level, path and error fields.
 */
#include "snmp/snmprec/reader.h"

#include <gtest/gtest.h>

#include <limits>

#include "logger/testing/capture_writer.h"
#include "snmp/snmprec/opaque.h"
#include "snmp/snmprec_record.h"

namespace zendor::snmp::snmprec {
namespace {

using snmplib::Asn1BER;
using snmplib::Variable;
using snmplib::VariableValue;

// Uses a default logger, so warnings go uninspected. On failure the test is marked failed and an
// empty result is returned, so later size checks fail too.
common::ParsedOIDs MustParse(std::string_view contents, const std::vector<VariationRule>& rules = {}) {
  auto records = ParseSnmprec(contents, "dev.snmprec", rules, {});
  EXPECT_TRUE(records.has_value()) << records.error().Message();
  return records ? std::move(*records) : common::ParsedOIDs();
}

// Keeps record order, which is numeric OID order, so expectations must be listed in that order.
std::vector<Variable> Bindings(const common::ParsedOIDs& records) {
  std::vector<Variable> bindings;
  for (const auto& record : records) bindings.push_back(record.PDU());
  return bindings;
}

TEST(ReaderTest, WriterRoundTrip) {
  // Covers boundaries: TimeTicks and Counter64 at their maximum, Integer at its 32-bit minimum, an
  // IPv6 address, and an octet string holding a separator, a quote, a line end and a NUL byte.
  std::vector<Variable> written = {
      {"1.3.6.1.2.1.1.1.0", Asn1BER::OctetString, std::string("a|b\"c\n\x00", 7)},
      {"1.3.6.1.2.1.1.2.0", Asn1BER::ObjectIdentifier, std::string("1.3.6.1.4.1.9")},
      {"1.3.6.1.2.1.1.3.0", Asn1BER::TimeTicks, std::uint32_t{4294967295u}},
      {"1.3.6.1.2.1.1.4.0", Asn1BER::Null, std::monostate()},
      {"1.3.6.1.2.1.2.2.1.10.1", Asn1BER::Counter32, std::uint32_t{17}},
      {"1.3.6.1.2.1.2.2.1.5.1", Asn1BER::Gauge32, std::uint32_t{1000}},
      {"1.3.6.1.2.1.4.20.1.1.10.0.0.1", Asn1BER::IPAddress, std::string("10.0.0.1")},
      {"1.3.6.1.2.1.4.20.1.1.2001", Asn1BER::IPAddress, std::string("2001:db8::1")},
      {"1.3.6.1.2.1.31.1.1.1.6.1", Asn1BER::Counter64, std::numeric_limits<std::uint64_t>::max()},
      {"1.3.6.1.4.1.99.1.0", Asn1BER::Integer, std::int64_t{-2147483648}},
      {"1.3.6.1.4.1.99.2.0", Asn1BER::NoSuchObject, std::monostate()},
      {"1.3.6.1.4.1.99.3.0", Asn1BER::NoSuchInstance, std::monostate()},
  };
  std::string file;
  for (const Variable& pdu : written) {
    Variable received = pdu;
    // Names are written with a leading dot, yet the parsed names must equal the undotted ones in
    // the expectation.
    received.Name = "." + pdu.Name;
    file += PDUToSnmpRec(received) + "\n";
  }
  auto records = MustParse(file);
  // Records come back in numeric order: ".5.1" before ".10.1".
  std::vector<Variable> want = written;
  // Index 4 is ...2.2.1.10.1 and index 5 is ...2.2.1.5.1. Their tenth parts are 10 and 5, so the
  // Gauge32 record comes first.
  std::swap(want[4], want[5]);
  EXPECT_EQ(Bindings(records), want);

  // A text that is no address is written as four zero bytes.
  auto bad_address =
      MustParse(PDUToSnmpRec({".1.2", Asn1BER::IPAddress, std::string("nope")}));
  EXPECT_EQ(bad_address[0].PDU().Value, VariableValue(std::string("0.0.0.0")));
}

TEST(ReaderTest, ValueForms) {
  struct Case {
    std::string line;
    Asn1BER type;
    VariableValue value;
  };
  // Hex is decoded in pairs of either case. The 16 bytes that begin with ten zeros and ffff print
  // in IPv4 form, and empty hex gives "<nil>". Null ignores whatever value follows, and Integer
  // accepts a leading "+". 4294967295 is the largest part ParseUint with 32 bits accepts, and
  // ".1.3.x" passes because the part check skips empty and non-digit parts.
  std::vector<Case> cases = {
      {"1.3|4x|726f7574657231", Asn1BER::OctetString, std::string("router1")},
      {"1.3|4|router1", Asn1BER::OctetString, std::string("router1")},
      {"1.3|4x|4F4b", Asn1BER::OctetString, std::string("OK")},
      {"1.3|64x|00000000000000000000ffff0a000001", Asn1BER::IPAddress, std::string("10.0.0.1")},
      {"1.3|64x|", Asn1BER::IPAddress, std::string("<nil>")},
      // The simulator's plain forms: dotted decimal, or four characters that
      // are the bytes themselves.
      {"1.3|64|10.1.2.3", Asn1BER::IPAddress, std::string("10.1.2.3")},
      {"1.3|64|010.001.002.255", Asn1BER::IPAddress, std::string("10.1.2.255")},
      {"1.3|64|abcd", Asn1BER::IPAddress, std::string("97.98.99.100")},
      // Escaped values, as the simulator's recorder writes texts that need them.
      {R"(1.3|4e|a\x01\n\\\'\t)", Asn1BER::OctetString, std::string("a\x01\n\\'\t")},
      {R"(1.3|4e|ab\x4)", Asn1BER::OctetString, std::string("ab")},
      {R"(1.3|64e|\x0a\x01\x02\x03)", Asn1BER::IPAddress, std::string("10.1.2.3")},
      {R"(1.3|68e|\x01\x02)", Asn1BER::Opaque, std::string("\x01\x02")},
      {"1.3|5|ignored", Asn1BER::Null, std::monostate()},
      {"1.3|68x|0102", Asn1BER::Opaque, std::string("\x01\x02")},
      {"1.3|68x|9f780441200000", Asn1BER::OpaqueFloat, 10.0f},
      {"1.3|68x|9f79083ff8000000000000", Asn1BER::OpaqueDouble, 1.5},
      {"1.3|2|+7", Asn1BER::Integer, std::int64_t{7}},
      // The largest sub-identifier; parts that are no number stay as written.
      {"1.3|6|1.3.6.1.4294967295", Asn1BER::ObjectIdentifier, std::string("1.3.6.1.4294967295")},
      {"1.3|6|.1.3.x", Asn1BER::ObjectIdentifier, std::string(".1.3.x")},
  };
  // Every case must produce exactly one record named 1.3. SCOPED_TRACE tags each failure with its
  // line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto records = MustParse(c.line);
    ASSERT_EQ(records.size(), 1u);
    Variable pdu = records[0].PDU();
    EXPECT_EQ(pdu.Name, "1.3");
    EXPECT_EQ(pdu.Type, c.type);
    EXPECT_EQ(pdu.Value, c.value);
  }
}

TEST(ReaderTest, FileErrors) {
  struct Case {
    std::string name;
    std::string contents;
    std::string error;
  };
  // In "duplicate", 1.3 and 1.4 rise, so NamesSeen only stores them. The falling 1.3 then switches
  // it to its hash set, where 1.3 is already present. In the second case the break comes at the
  // first 1.4, which is new, so only the later 1.4 repeats. The Counter64 message lacks the
  // "value" prefix because that branch returns the parse error unwrapped. The short float reads
  // length 4 after 78 04 but has only 3 bytes of data, so total 6 exceeds 3.
  std::vector<Case> cases = {
      {"duplicate", "1.3|2|1\n1.4|2|1\n1.3|2|2\n", "source dev.snmprec line 3: duplicate oid 1.3"},
      {"duplicate after the order broke", "1.5|2|1\n1.4|2|1\n1.6|2|1\n1.4|2|2\n",
       "source dev.snmprec line 4: duplicate oid 1.4"},
      {"bad hex", "1.3|4x|zz\n", "source dev.snmprec line 1: invalid hex byte \"z\""},
      {"odd hex", "1.3|4x|abc\n", "source dev.snmprec line 1: odd length hex string"},
      {"unknown escape", "1.3|4e|a\\qb\n", "source dev.snmprec line 1: unknown escape character \"q\""},
      {"bad escaped hex", "1.3|4e|\\x0g\n", "source dev.snmprec line 1: invalid hex byte \"g\""},
      {"address of three parts", "1.3|64|10.1.2\n",
       "source dev.snmprec line 1: value \"10.1.2\": bad IP address syntax"},
      {"address part too big", "1.3|64|10.1.2.256\n",
       "source dev.snmprec line 1: value \"10.1.2.256\": bad IP address syntax"},
      // Values the simulator serves nothing for: no text is made up for them.
      {"address of five bytes", "1.3|64x|c000020101\n",
       "source dev.snmprec line 1: value \"\\xc0\\x00\\x02\\x01\\x01\": an IpAddress is 4 or 16 bytes, not 5"},
      {"address of three bytes", "1.3|64x|0a0000\n",
       "source dev.snmprec line 1: value \"\\n\\x00\\x00\": an IpAddress is 4 or 16 bytes, not 3"},
      {"escaped address of five bytes", R"(1.3|64e|\x0a\x01\x02\x03\x04)" "\n",
       "source dev.snmprec line 1: value \"\\n\\x01\\x02\\x03\\x04\": an IpAddress is 4 or 16 bytes, not 5"},
      {"sub-identifier past 32 bits", "1.3|6|1.3.6.1.4294967296\n",
       "source dev.snmprec line 1: value \"1.3.6.1.4294967296\": parsing \"4294967296\": value out of range"},
      {"sub-identifier past 64 bits", "1.3|6|1.3.99999999999999999999\n",
       "source dev.snmprec line 1: value \"1.3.99999999999999999999\": parsing \"99999999999999999999\": value out of range"},
      {"tag not a number", "1.3|four|x\n", "source dev.snmprec line 1: parsing \"four\": invalid syntax"},
      {"integer too big", "1.3|2|2147483648\n",
       "source dev.snmprec line 1: value \"2147483648\": parsing \"2147483648\": value out of range"},
      {"counter64 not a number", "1.3|70|x\n", "source dev.snmprec line 1: parsing \"x\": invalid syntax"},
      {"unknown variation parameter", "1.3|65:numeric,step=1|0\n",
       "source dev.snmprec line 1: unknown parameter: step"},
      {"unsupported variant", "1.3|65:random|0\n",
       "source dev.snmprec line 1: unsupported variant: random"},
      {"opaque written empty", "1.3|68|\n", "source dev.snmprec line 1: value \"\": empty opaque data"},
      {"short opaque float", "1.3|68x|9f780441\n",
       "source dev.snmprec line 1: value \"\\x9fx\\x04A\": not enough data for OpaqueDouble/Float x\x04"
       "A (data 3 length 6)"},
      {"opaque float too large", "1.3|68x|9f78054120000000\n",
       "source dev.snmprec line 1: value \"\\x9fx\\x05A \\x00\\x00\\x00\": float too large"},
      // Physical lines, comments and blank lines included.
      {"line in the file", "# head\n\n1.3|2|1\n\n# mid\n1.4|2|x\n",
       "source dev.snmprec line 6: value \"x\": parsing \"x\": invalid syntax"},
      {"a value past the second separator", "1.3|2|1|extra\n",
       "source dev.snmprec line 1: value \"1|extra\": parsing \"1|extra\": invalid syntax"},
  };
  // Passes no rules and a default logger, and every case must fail with exactly its message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto records = ParseSnmprec(c.contents, "dev.snmprec", {}, {});
    ASSERT_FALSE(records.has_value());
    EXPECT_EQ(records.error().Message(), c.error);
  }
}

// Each line is read as the simulator reads it: blanks around it dropped, the
// OID and tag up to the first two "|", the rest the value, quotes and all.
TEST(ReaderTest, LinesReadAsTheSimulatorReadsThem) {
  auto writer = std::make_shared<logger::CaptureWriter>();
  // "1.3|4" has one separator and "1.7||x" an empty tag, so each is warned about. Trimming removes
  // the "\r" and the spaces around "1.6", while the quotes and "|" inside its value stay. The
  // indented "#" line is a comment once trimmed, and "1.8|4|" loads as an empty octet string.
  auto records = ParseSnmprec(
      "1.3|4\n   \n1.4|2|2\r\n  1.6|4|say \"hi\" | \"a|b\"\"c\"  \n  # note\n1.7||x\n"
      "1.8|4|\n",
      "dev.snmprec", {}, logger::Logger::New(writer));
  ASSERT_TRUE(records.has_value()) << records.error().Message();
  EXPECT_EQ(Bindings(*records),
            (std::vector<Variable>{
                {"1.4", Asn1BER::Integer, std::int64_t{2}},
                {"1.6", Asn1BER::OctetString, std::string("say \"hi\" | \"a|b\"\"c\"")},
                {"1.8", Asn1BER::OctetString, std::string()},
            }));
  // Only the two malformed lines warn; blank and comment lines log nothing.
  std::vector<std::string> errors;
  for (const std::string& entry : writer->Entries()) {
    auto line = nlohmann::json::parse(entry);
    EXPECT_EQ(line["m"], "format error");
    EXPECT_EQ(line["path"], "dev.snmprec");
    errors.push_back(line["error"]);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"record on line 1: wrong number of fields",
                                              "record on line 6: empty OID or tag"}));
}

// The simulator answers lines of other tags as absent, whatever they hold:
// they are left out, each with a warning naming its line.
TEST(ReaderTest, LinesOfTagsWithoutAServedValueAreLeftOut) {
  auto writer = std::make_shared<logger::CaptureWriter>();
  // "120x" holds valid hex and "71:numeric" a valid variation, so both get through decoding before
  // the tag check drops them, and the warning quotes the raw tag text. Tag 258 is tested with
  // Served before being narrowed to eight bits, so it is not served as tag 2, which the
  // "1.3.5|2|7" line shows is Integer.
  auto records = ParseSnmprec(
      "1.3.1|99|x\n1.3.2|1|1\n1.3.3|3|abc\n1.3.4|71|5\n1.3.5|2|7\n"
      "1.3.6|120x|9f79083ff8000000000000\n1.3.7|71|\n1.3.8|71:numeric|0\n1.3.9|258|7\n",
      "dev.snmprec", {}, logger::Logger::New(writer));
  ASSERT_TRUE(records.has_value()) << records.error().Message();
  EXPECT_EQ(Bindings(*records),
            (std::vector<Variable>{{"1.3.5", Asn1BER::Integer, std::int64_t{7}}}));
  std::vector<std::string> errors;
  for (const std::string& entry : writer->Entries()) {
    auto line = nlohmann::json::parse(entry);
    EXPECT_EQ(line["l"], "warn");
    EXPECT_EQ(line["m"], "record left out");
    EXPECT_EQ(line["path"], "dev.snmprec");
    errors.push_back(line["error"]);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "record on line 1: tag 99 has no value to serve",
                        "record on line 2: tag 1 has no value to serve",
                        "record on line 3: tag 3 has no value to serve",
                        "record on line 4: tag 71 has no value to serve",
                        "record on line 6: tag 120x has no value to serve",
                        "record on line 7: tag 71 has no value to serve",
                        "record on line 8: tag 71:numeric has no value to serve",
                        "record on line 9: tag 258 has no value to serve",
                    }));
}

TEST(ReaderTest, OrderAndLeadingZeros) {
  // Parts compare as numbers, so 01 counts as 1 and 1.3.6 sorts first as a prefix, while the name
  // keeps the text as written.
  auto records = MustParse("1.3.6.10|2|3\n1.3.6.01|2|1\n1.3.6.2|2|2\n1.3.6|2|0\n");
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.GetPDUName());
  EXPECT_EQ(names, (std::vector<std::string>{"1.3.6", "1.3.6.01", "1.3.6.2", "1.3.6.10"}));
  // Same number, different text: both load.
  EXPECT_EQ(MustParse("1.3.6.01|2|1\n1.3.6.1|2|2\n").size(), 2u);
  // Empty contents never enter the line loop and give no records.
  EXPECT_TRUE(MustParse("").empty());
}

TEST(ReaderTest, InlineVariation) {
  // With an inline variation the value field is replaced by "0" before parsing, so 99 is never
  // used. The test expects each PDU() read to step by offset from min and stop at max.
  auto records = MustParse("1.3|65:numeric,min=10,max=20,offset=5|99\n");
  std::vector<VariableValue> reads;
  for (int i = 0; i < 5; ++i) reads.push_back(records[0].PDU().Value);
  std::vector<VariableValue> want = {std::uint32_t{10}, std::uint32_t{15}, std::uint32_t{20},
                                     std::uint32_t{20}, std::uint32_t{20}};
  EXPECT_EQ(reads, want);
}

TEST(ReaderTest, VariationRules) {
  // The blanks around the second rule's OID and tag are accepted, and the comment and blank lines
  // are skipped, giving two rules.
  auto rules = ParseVariationRules(
      "# counters\n\n1.3.6.1.2.1.2.2.1.10|65:numeric,offset=1000\n  1.3.6.1.2.1.2.2 | 65:numeric \n");
  ASSERT_TRUE(rules.has_value()) << rules.error().Message();
  ASSERT_EQ(rules->size(), 2u);
  auto records = MustParse(
      "1.3.6.1.2.1.2.2|65|5\n1.3.6.1.2.1.2.2.1.10.1|65|100\n1.3.6.1.2.1.2.2.1.16.1|65|100\n"
      "1.3.6.1.2.1.1.3.0|67|7\n1.3.6.1.2.1.2.2.1.11.1|65:numeric,offset=2|0\n",
      *rules);
  // Returns the second read, so one step shows. 5 becomes 6 under the second rule, 100 becomes
  // 1100 under the offset-1000 rule, and the inline variation starts from 0 and gives 2.
  auto twice = [](const common::ParsedOID& record) {
    record.PDU();
    return record.PDU().Value;
  };
  EXPECT_EQ(twice(records[0]), VariableValue(std::uint32_t{7}));     // no rule
  EXPECT_EQ(twice(records[1]), VariableValue(std::uint32_t{6}));     // the table itself: second rule
  EXPECT_EQ(twice(records[2]), VariableValue(std::uint32_t{1100}));  // .10.1: first rule
  EXPECT_EQ(twice(records[3]), VariableValue(std::uint32_t{2}));     // inline variation wins
  EXPECT_EQ(twice(records[4]), VariableValue(std::uint32_t{101}));   // .16.1: second rule
}

TEST(ReaderTest, VariationRuleErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each text must be rejected with a message counting rule lines from 1. An OID with a leading
  // dot fails on its empty first part.
  std::vector<Case> cases = {
      {"\n1.3.6", "variation rule line 2: expected format 'oid|tag:variant', got \"1.3.6\""},
      {".1.3|65:numeric", "variation rule line 1: invalid OID part \"\" in \".1.3\""},
      {"1.3|65", "variation rule line 1: expected tag:variant format, got \"65\""},
      {"1.3|65:sine", "variation rule line 1: unsupported variant: sine"},
      {"1.3|65:numeric,min=1,,max=2", "variation rule line 1: invalid parameter format: \"\""},
      {"1.3|65:numeric,min=x", "variation rule line 1: invalid numeric value for min: \"x\""},
      {"1.3|65:numeric,step=x", "variation rule line 1: invalid numeric value for step: \"x\""},
  };
  for (const Case& c : cases) {
    auto rules = ParseVariationRules(c.text);
    ASSERT_FALSE(rules.has_value()) << c.text;
    EXPECT_EQ(rules.error().Message(), c.error);
  }
  // A text of blanks only gives an empty rule list, not an error.
  EXPECT_TRUE(ParseVariationRules("  \n\t\n")->empty());
  // A rule on a record whose OID part is no number fails the file.
  auto rules = ParseVariationRules("1.3|65:numeric");
  // Only when rules exist does AttachRuleVariation parse every OID part strictly. Without rules,
  // SplitOID would count "x" as 0 and the line would load.
  auto records = ParseSnmprec("1.x|65|1\n", "dev.snmprec", *rules, {});
  ASSERT_FALSE(records.has_value());
  EXPECT_EQ(records.error().Message(),
            "source dev.snmprec line 1: invalid OID part \"x\" in \"1.x\": parsing \"x\": invalid syntax");
}

}  // namespace
}  // namespace zendor::snmp::snmprec
