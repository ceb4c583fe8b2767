/*
 * Tests the SNMP value readers and OID helpers on hand-built variables of name, ASN.1 type and
 * value, pinning which value kinds each reader accepts and what falls back to empty or zero.
 */
#include "legacymetadata/util/octets.h"

#include <gtest/gtest.h>

namespace zendor::legacymetadata::util {
namespace {

using snmplib::Asn1BER;
using snmplib::Variable;
using namespace std::string_literals;

TEST(ReadOctetString, TrimsNulsAndCutsOnlyWhenAsked) {
  std::string long_text(200, 'a');
  // NULs at both ends are stripped; a 200-byte text is cut to MAX_SNMP_LEN only under TRUNCATE.
  EXPECT_EQ(ReadOctetString({".1", Asn1BER::OctetString, "\0\0eth0\0"s}, TRUNCATE), "eth0");
  EXPECT_EQ(ReadOctetString({".1", Asn1BER::OctetString, long_text}, TRUNCATE)->size(), MAX_SNMP_LEN);
  EXPECT_EQ(ReadOctetString({".1", Asn1BER::OctetString, long_text}, NO_TRUNCATE)->size(), 200u);
  EXPECT_FALSE(ReadOctetString({".1", Asn1BER::ObjectIdentifier, ".1.3"s}, TRUNCATE));
  EXPECT_FALSE(ReadOctetString({".1", Asn1BER::OctetString, std::int64_t{4}}, TRUNCATE));
  EXPECT_FALSE(ReadOctetString({".1", Asn1BER::NoSuchInstance, std::monostate()}, TRUNCATE));
}

TEST(ReadUnsigned, IntegersTextsAndEverythingElse) {
  struct Case {
    snmplib::VariableValue value;
    std::uint64_t want;
  };
  // The type is always Integer, so the held value decides: a negative gives its magnitude, text is
  // parsed, and malformed text, an empty value or a double give 0.
  const Case cases[] = {
      {std::int64_t{-5}, 5},
      {std::uint32_t{4294967295u}, 4294967295u},
      {std::uint64_t{18446744073709551615u}, 18446744073709551615u},
      {"72"s, 72},
      {"7x"s, 0},
      {std::monostate(), 0},
      {1.5, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadUnsigned({".1", Asn1BER::Integer, c.value}), c.want) << ValueText(c.value);
  }
  EXPECT_EQ(ToInt64(std::uint64_t{18446744073709551615u}), -1);
  EXPECT_EQ(ToInt64("5"s), 0);
}

TEST(SSMapFill, KeysAreTheRestOfTheNameBelowTheOid) {
  SSMap map;
  // The last two names differ only in the leading dot, so both map to key "3" and the later "c"
  // wins.
  EXPECT_FALSE(map.Fill({{".1.3.6.1.4.1.9.1.2", Asn1BER::OctetString, "a"s},
                         {"1.3.6.1.4.1.9.3", Asn1BER::OctetString, "b"s},
                         {".1.3.6.1.4.1.9.3", Asn1BER::OctetString, "c"s}},
                        "1.3.6.1.4.1.9", TRUNCATE));
  EXPECT_EQ(map, (SSMap{{{"1.2", "a"}, {"3", "c"}}}));

  SSMap partial;
  // "99" does not match the prefix component "9", so filling stops there with an error but keeps
  // "1".
  auto err = partial.Fill({{".1.3.6.1.4.1.9.1", Asn1BER::OctetString, "a"s},
                           {".1.3.6.1.4.1.99.1", Asn1BER::OctetString, "b"s}},
                          "1.3.6.1.4.1.9", TRUNCATE);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "SNMP PDU OID '.1.3.6.1.4.1.99.1' is not '.1.3.6.1.4.1.9.*'");
  EXPECT_EQ(partial, (SSMap{{{"1", "a"}}}));

  err = SSMap().Fill({{".1.3.6.1.4.1.9.1", Asn1BER::Integer, std::int64_t{1}}}, "1.3.6.1.4.1.9", TRUNCATE);
  EXPECT_EQ(err.Message(), "failed to get string value from '{Name:.1.3.6.1.4.1.9.1 Type:Integer Value:1}'");
}

TEST(TrimOidPrefix, OnlyAWholePrefixEndingAtADot) {
  EXPECT_EQ(TrimOidPrefix(".1.3.6.1.2.1.2.2.1.2.5", "1.3.6.1.2.1.2.2.1.2"), "5");
  EXPECT_EQ(TrimOidPrefix("1.3.6.1.2.1.2.2.1.2.5", ".1.3.6.1.2.1.2.2.1.2"), "5");
  // Here the match ends inside "25", not at a dot, so the name comes back unchanged.
  EXPECT_EQ(TrimOidPrefix(".1.3.6.1.2.1.2.2.1.25", "1.3.6.1.2.1.2.2.1.2"), ".1.3.6.1.2.1.2.2.1.25");
  EXPECT_TRUE(ContainsAny("juniper qfx5100", {"ptx", "qfx"}));
  EXPECT_FALSE(ContainsAny("juniper", {}));
}

}  // namespace
}  // namespace zendor::legacymetadata::util
