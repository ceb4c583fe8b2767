/*
 * Tests ParsedOIDs built through its Builder. Every kind of held value, and names that differ from
 * their parts' text, must come back unchanged through Find. Records come out in numeric OID order,
 * with equal OIDs kept in add order, and Find reports the insertion index and whether the match is
 * exact. A variation advances once per PDU read, but not on name or type reads.
 */
#include "common/parsed_oid.h"

#include <gtest/gtest.h>

#include <limits>

namespace zendor::common {
namespace {

using snmplib::Asn1BER;
using snmplib::Variable;
using snmplib::VariableValue;
using Parts = std::vector<std::int64_t>;

struct Record {
  Parts parts;
  Variable pdu;
};

// 64 is only a byte reservation; Add's error is checked for every record.
ParsedOIDs Build(const std::vector<Record>& records) {
  ParsedOIDs::Builder builder(records.size(), 64);
  for (const Record& r : records) {
    EXPECT_FALSE(builder.Add(r.parts, r.pdu.Name, r.pdu.Type, r.pdu.Value, nullptr));
  }
  return std::move(builder).Finish();
}

std::vector<std::string> Names(const ParsedOIDs& records) {
  std::vector<std::string> names;
  for (const ParsedOID& record : records) names.push_back(record.GetPDUName());
  return names;
}

// "1.12.01", ".1.13", "+1.14" and "1.15.x" are not the plain text of their parts, so they exercise
// the stored-name path. Type 99 is stored without any check.
TEST(ParsedOIDsTest, ServesWhatWasAdded) {
  // Every kind of held value, and names that are not the plain text of their parts.
  std::vector<Record> added = {
      {{1, 1}, {"1.1", Asn1BER::Null, std::monostate()}},
      {{1, 2}, {"1.2", Asn1BER::Boolean, true}},
      {{1, 3}, {"1.3", Asn1BER::Integer, std::int64_t{-2147483648}}},
      {{1, 4}, {"1.4", Asn1BER::Integer, std::int64_t{2147483647}}},
      {{1, 5}, {"1.5", Asn1BER::Counter32, std::uint32_t{4294967295u}}},
      {{1, 6}, {"1.6", Asn1BER::Counter64, std::numeric_limits<std::uint64_t>::max()}},
      {{1, 7}, {"1.7", Asn1BER::OpaqueFloat, 1.5f}},
      {{1, 8}, {"1.8", Asn1BER::OpaqueDouble, -0.25}},
      {{1, 9}, {"1.9", Asn1BER::OctetString, std::string("a\0|b", 4)}},
      {{1, 10}, {"1.10", Asn1BER::OctetString, std::string(300, 'x')}},
      {{1, 11}, {"1.11", Asn1BER::OctetString, std::string()}},
      {{1, 12, 1}, {"1.12.01", Asn1BER::Integer, std::int64_t{0}}},
      {{0, 1, 13}, {".1.13", Asn1BER::IPAddress, std::string("10.0.0.1")}},
      {{1, 14}, {"+1.14", static_cast<Asn1BER>(99), std::monostate()}},
      {{1, 15, 0}, {"1.15.x", Asn1BER::NoSuchObject, std::monostate()}},
      {{1, 16, -3}, {"1.16.-3", Asn1BER::Gauge32, std::uint32_t{0}}},
      {{1, 4294967296}, {"1.4294967296", Asn1BER::TimeTicks, std::uint32_t{1}}},
  };
  ParsedOIDs records = Build(added);
  ASSERT_EQ(records.size(), added.size());
  for (const Record& r : added) {
    SCOPED_TRACE(r.pdu.Name);
    ParsedOIDs::Position at = records.Find(r.parts);
    ASSERT_TRUE(at.exact);
    EXPECT_EQ(records[at.index].PDU(), r.pdu);
    EXPECT_EQ(records[at.index].GetPDUName(), r.pdu.Name);
    EXPECT_EQ(records[at.index].GetPDUType(), r.pdu.Type);
    EXPECT_TRUE(records[at.index].PDUNameStartsWith(r.pdu.Name));
    // A stored name is matched as plain text, so a trailing dot beyond it fails.
    EXPECT_FALSE(records[at.index].PDUNameStartsWith(r.pdu.Name + "."));
  }
  EXPECT_TRUE(ParsedOIDs().empty());
}

TEST(ParsedOIDsTest, NumericOrderAndFind) {
  // 300 takes lead 0xf1 and two bytes, yet sorts after 10, whose lead is 11.
  ParsedOIDs records = Build({
      {{1, 3, 10}, {"1.3.10", Asn1BER::Integer, std::int64_t{3}}},
      {{1, 3, 1}, {"1.3.01", Asn1BER::Integer, std::int64_t{1}}},
      {{1, 3, 2}, {"1.3.2", Asn1BER::Integer, std::int64_t{2}}},
      {{1, 3}, {"1.3", Asn1BER::Integer, std::int64_t{0}}},
      {{1, 3, 1}, {"1.3.1", Asn1BER::Integer, std::int64_t{1}}},
      {{1, 3, 300}, {"1.3.300", Asn1BER::Integer, std::int64_t{4}}},
  });
  // Equal OIDs keep the order they came in.
  EXPECT_EQ(Names(records),
            (std::vector<std::string>{"1.3", "1.3.01", "1.3.1", "1.3.2", "1.3.10", "1.3.300"}));

  struct Case {
    Parts parts;
    std::size_t index;
    bool exact;
  };
  // {1} is a prefix of {1,3}, so it goes first (index 0). {1,3,2,5} falls after {1,3,2} at 3,
  // giving 4. {1,4} is past all six records, giving 6.
  std::vector<Case> cases = {
      {{1}, 0, false},        {{1, 3}, 0, true},     {{1, 3, 0}, 1, false}, {{1, 3, 1}, 1, true},
      {{1, 3, 2, 5}, 4, false}, {{1, 3, 299}, 5, false}, {{1, 3, 300}, 5, true}, {{1, 4}, 6, false},
  };
  for (const Case& c : cases) {
    ParsedOIDs::Position at = records.Find(c.parts);
    EXPECT_EQ(at.index, c.index) << testing::PrintToString(c.parts);
    EXPECT_EQ(at.exact, c.exact) << testing::PrintToString(c.parts);
  }
}

TEST(ParsedOIDsTest, VariationAdvancesPerRead) {
  ParsedOIDs::Builder builder(1, 16);
  auto variation = std::make_unique<NumericVariation>();
  // Reads give 7, then 12, then 17: the recorded value first, then 5 more per read.
  variation->Offset = 5;
  Parts parts = {1, 3};
  ASSERT_FALSE(builder.Add(parts, "1.3", Asn1BER::Counter32, std::uint32_t{7}, std::move(variation)));
  ParsedOIDs records = std::move(builder).Finish();
  EXPECT_EQ(records[0].PDU(), (Variable{"1.3", Asn1BER::Counter32, std::uint32_t{7}}));
  EXPECT_EQ(records[0].PDU(), (Variable{"1.3", Asn1BER::Counter32, std::uint32_t{12}}));
  // Reading the name or the type is no read of the value.
  (void)records[0].GetPDUName();
  (void)records[0].PDUNameStartsWith("1");
  EXPECT_EQ(records[0].PDU().Value, VariableValue(std::uint32_t{17}));
}

}  // namespace
}  // namespace zendor::common
