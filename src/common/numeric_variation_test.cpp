/*
 * Tests NumericVariation both through Vary directly and through a ParsedOIDs record. It covers
 * clamping of the running value and how that value carries on once a bound is removed, and the
 * kind each recorded type is served in, with its rounding, wrapping and saturation. It also checks
 * that concurrent reads each advance the value once.
 */
#include "common/numeric_variation.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "common/parsed_oid.h"

namespace zendor::common {
namespace {

using snmplib::Asn1BER;
using snmplib::Variable;
using snmplib::VariableValue;

std::vector<VariableValue> Reads(NumericVariation& variation, const Variable& recorded, int n) {
  std::vector<VariableValue> values;
  // recorded is passed by value on each call, so every read starts from the same binding and only
  // the variation's state carries over.
  for (int i = 0; i < n; ++i) values.push_back(variation.Vary(recorded).Value);
  return values;
}

TEST(NumericVariationTest, ClampsAndResetsRunningValue) {
  NumericVariation variation;
  variation.Min = 10;
  variation.Max = 20;
  variation.Offset = 5;
  Variable recorded{"1.2", Asn1BER::Counter32, std::uint32_t{0}};
  // With no Initial, the first read is the recorded 0, raised to Min 10; then 15, 20, and 25
  // twice, each clamped back to 20.
  std::vector<VariableValue> want = {std::uint32_t{10}, std::uint32_t{15}, std::uint32_t{20},
                                     std::uint32_t{20}, std::uint32_t{20}};
  EXPECT_EQ(Reads(variation, recorded, 5), want);
  // The clamp kept the running value at 20, so leaving max off goes on from there.
  variation.Max.reset();
  EXPECT_EQ(variation.Vary(recorded).Value, VariableValue(std::uint32_t{25}));
}

TEST(NumericVariationTest, ServedKinds) {
  constexpr double kHuge = 1e30;
  struct Case {
    std::string name;
    Variable recorded;
    std::optional<double> initial;
    std::optional<double> offset;
    std::vector<VariableValue> want;
  };
  // Traces: -2.5 rounds away from zero to -3, then -1.5 to -2; 4294967295 + 2 wraps to 2; for
  // TimeTicks, 2*4294967295+3 wraps to 4294967298, whose low 32 bits are 2; the text binding
  // ignores Initial 3.
  std::vector<Case> cases = {
      {"integer rounds halves away from zero", {"1", Asn1BER::Integer, std::int64_t{0}}, -2.5, 1,
       {std::int64_t{-3}, std::int64_t{-2}}},
      {"integer wraps once past int32", {"1", Asn1BER::Integer, std::int64_t{2147483647}}, {}, 1,
       {std::int64_t{2147483647}, std::int64_t{1}}},
      {"integer far out of range clamps", {"1", Asn1BER::Integer, std::int64_t{0}}, kHuge, {},
       {std::int64_t{2147483647}}},
      {"counter32 never negative", {"1", Asn1BER::Counter32, std::uint32_t{5}}, -7, {},
       {std::uint32_t{0}}},
      {"counter32 wraps once", {"1", Asn1BER::Counter32, std::uint32_t{4294967295}}, {}, 2,
       {std::uint32_t{4294967295}, std::uint32_t{2}}},
      {"counter32 far out of range clamps", {"1", Asn1BER::Counter32, std::uint32_t{0}}, kHuge, {},
       {std::uint32_t{4294967295}}},
      {"timeticks keeps low bits", {"1", Asn1BER::TimeTicks, std::uint32_t{0}}, 4294967295.0 * 2 + 3,
       {}, {std::uint32_t{2}}},
      {"timeticks far out of range", {"1", Asn1BER::TimeTicks, std::uint32_t{0}}, kHuge, {},
       {std::numeric_limits<std::uint32_t>::max()}},
      {"counter64 no wrap", {"1", Asn1BER::Counter64, std::uint64_t{10}}, {}, 1e6,
       {std::uint64_t{10}, std::uint64_t{1000010}}},
      {"counter64 saturates", {"1", Asn1BER::Counter64, std::uint64_t{0}}, kHuge, {},
       {std::numeric_limits<std::uint64_t>::max()}},
      {"float keeps kind", {"1", Asn1BER::OpaqueFloat, 1.5f}, {}, 0.25, {1.5f, 1.75f}},
      {"double keeps kind", {"1", Asn1BER::OpaqueDouble, 1.5}, {}, {}, {1.5, 2.5}},
      {"text unchanged", {"1", Asn1BER::OctetString, std::string("x")}, 3, {},
       {std::string("x"), std::string("x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh variation per case, so no running value leaks from one case into the next.
    NumericVariation variation;
    variation.Initial = c.initial;
    variation.Offset = c.offset;
    EXPECT_EQ(Reads(variation, c.recorded, static_cast<int>(c.want.size())), c.want);
  }
}

TEST(NumericVariationTest, ConcurrentReadsEachAdvanceOnce) {
  ParsedOIDs::Builder builder(1, 16);
  std::int64_t parts[] = {1};
  ASSERT_FALSE(builder.Add(parts, "1", Asn1BER::Counter64, std::uint64_t{0},
                           std::make_unique<NumericVariation>()));
  const ParsedOIDs records = std::move(builder).Finish();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&records] {
      for (int i = 0; i < 1000; ++i) records[0].PDU();
    });
  }
  for (auto& thread : threads) thread.join();
  // The threads' 4000 reads plus this one make 4001: the first serves the recorded 0 and each
  // later read adds the default offset 1, so 4000 shows that no read was lost or counted twice.
  EXPECT_EQ(records[0].PDU().Value, VariableValue(std::uint64_t{4000}));
}

}  // namespace
}  // namespace zendor::common
