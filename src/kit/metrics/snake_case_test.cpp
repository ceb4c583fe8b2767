/*
 * Table test of ToSnakeCase over acronyms, digits, trimming, separators and empty input; IPv4
 * giving i_pv_4 pins that a capital followed by lowercase starts a new word.
 */
#include "kit/metrics/snake_case.h"

#include <gtest/gtest.h>

namespace zendor::kit::metrics {
namespace {

TEST(ToSnakeCaseTest, FollowsTheWordBoundaries) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"DeviceCount", "device_count"},
      {"AvailableSNMPCount", "available_snmp_count"},
      {"Rtt_ms", "rtt_ms"},
      {"JSONData", "json_data"},
      {"Snmp2Count", "snmp_2_count"},
      {"IPv4", "i_pv_4"},
      {"  Padded Name\t", "padded_name"},
      {"a.b-c d_e", "a_b_c_d_e"},
      {"already_snake", "already_snake"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToSnakeCase(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zendor::kit::metrics
