/*
 * Tests CheckRange directly, then checks that settings blocks, device overrides and intervals
 * refuse out-of-range values at the value's position. Zero stays accepted wherever the range makes
 * it "unset". Each case holds a YAML text and an expected message, where an empty message means
 * accepted.
 */
#include "config/ranges.h"

#include <gtest/gtest.h>

#include "config/device_override.h"
#include "config/interval.h"
#include "config/settings.h"
#include "config/yaml/yaml_parse.h"

namespace zendor::config {
namespace {

using namespace std::chrono_literals;

// counts has ZeroUnset, so 0 passes even though Min is 1. durations does not, so 0s fails. The
// largest nanoseconds value prints as a duration text in the same way as any other.
TEST(RangesTest, CheckRange) {
  const CountRange counts{1, 64, true};
  const DurationRange durations{10ms, 1h};
  EXPECT_FALSE(CheckRange("workers", 0, counts));
  EXPECT_FALSE(CheckRange("workers", 64, counts));
  EXPECT_EQ(CheckRange("workers", 65, counts).Message(),
            "workers: 65 is out of range [1, 64]");
  EXPECT_EQ(CheckRange("workers", -5, counts).Message(),
            "workers: -5 is out of range [1, 64]");
  EXPECT_FALSE(CheckRange("timeout", 10ms, durations));
  EXPECT_EQ(CheckRange("timeout", 0s, durations).Message(),
            "timeout: 0s is out of range [10ms, 1h0m0s]");
  EXPECT_EQ(CheckRange("timeout", std::chrono::nanoseconds::max(), durations).Message(),
            "timeout: 2562047h47m16.854775807s is out of range [10ms, 1h0m0s]");
}

// Every ranged key of a settings block, an override and an interval refuses
// a value outside its range at the value's place; 0 stays "unset" where the
// settings make it so.
TEST(RangesTest, DocumentsRefuseValuesOutOfRange) {
  struct Case {
    std::string yaml;
    std::string error;  // empty: accepted
  };
  // Column 17 is where the value starts after `snmp: {timeout: `. 0s is accepted because the SNMP
  // timeout treats zero as unset. 4000000000 is checked as an int64, so it is reported as written.
  const Case settings[] = {
      {"snmp: {timeout: -1s}", "timeout: -1s is out of range [10ms, 1h0m0s] at 1:17"},
      {"snmp: {timeout: 2562047h}", "timeout: 2562047h0m0s is out of range [10ms, 1h0m0s] at 1:17"},
      {"snmp: {timeout: 0s}", ""},
      {"snmp: {timeout: 1h}", ""},
      {"snmp: {retries: -1}", "retries: -1 is out of range [0, 10] at 1:17"},
      {"snmp: {retries: 0}", ""},
      {"snmp: {workers: 100000}", "workers: 100000 is out of range [1, 64] at 1:17"},
      {"snmp: {workers: -5}", "workers: -5 is out of range [1, 64] at 1:17"},
      {"snmp: {maxOids: -1}", "maxOids: -1 is out of range [2, 128] at 1:17"},
      {"snmp: {maxRepetitions: 4000000000}",
       "maxRepetitions: 4000000000 is out of range [1, 1000] at 1:24"},
      {"snmp: {nonRepeaters: -1}", "nonRepeaters: -1 is out of range [0, 128] at 1:22"},
      {"ping: {interval: -1ns}", "interval: -1ns is out of range [10ms, 1h0m0s] at 1:18"},
      {"ping: {count: 1000}", "count: 1000 is out of range [1, 100] at 1:15"},
      {"gnmi: {timeout: 1000h}", "timeout: 1000h0m0s is out of range [10ms, 1h0m0s] at 1:17"},
      {"legacy_metadata: {polling-interval: 1ms}",
       "polling-interval: 1ms is out of range [1s, 24h0m0s] at 1:37"},
  };
  for (const Case& c : settings) {
    auto root = ParseYaml(c.yaml);
    ASSERT_TRUE(root && *root) << c.yaml;
    Settings out;
    auto err = DecodeInto(**root, out);
    // The empty string on success makes accepted cases compare equal to an empty expected error.
    EXPECT_EQ(err ? err.Message() : "", c.error) << c.yaml;
  }

  // "max-oids: 0" is accepted because zero means unset for this key. The -5s interval is refused
  // because kInterval has a minimum of 1s.
  const Case overrides[] = {
      {"polling: {snmp: {timeout: -1s}}", "timeout: -1s is out of range [10ms, 1h0m0s] at 1:27"},
      {"polling: {snmp: {workers: -5}}", "workers: -5 is out of range [1, 64] at 1:27"},
      {"polling: {snmp: {max-oids: 0}}", ""},
      {"reports: {r: {change: {interval: {snmp: -5s}}}}",
       "interval: -5s is out of range [1s, 24h0m0s] at 1:41"},
  };
  for (const Case& c : overrides) {
    auto root = ParseYaml(c.yaml);
    ASSERT_TRUE(root && *root) << c.yaml;
    auto decoded = DecodeOverride(**root);
    EXPECT_EQ(decoded ? "" : decoded.error().Message(), c.error) << c.yaml;
  }

  // The scalar and the `{period: …}` forms both go through kInterval, and 0s is accepted as "no
  // interval". These messages carry no position.
  const Case intervals[] = {
      {"-5s", "interval: -5s is out of range [1s, 24h0m0s]"},
      {"{period: 48h}", "interval: 48h0m0s is out of range [1s, 24h0m0s]"},
      {"0s", ""},
      {"10s", ""},
  };
  for (const Case& c : intervals) {
    auto root = ParseYaml(c.yaml);
    ASSERT_TRUE(root && *root) << c.yaml;
    auto decoded = DecodeInterval(**root);
    EXPECT_EQ(decoded ? "" : decoded.error().Message(), c.error) << c.yaml;
  }
}

}  // namespace
}  // namespace zendor::config
