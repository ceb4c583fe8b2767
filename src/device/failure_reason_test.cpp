#include "device/failure_reason.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zendor::device {
namespace {

// An IPv6 host keeps its port apart from its own colons.
TEST(FailureReasonTest, NamesTheAddressWithItsPort) {
  const struct {
    std::string host, message, want;
  } cases[] = {
      {"192.0.2.7", "request timeout",
       "no response from 192.0.2.7:161 (timeout 2s, 1 retry): wrong community or agent down?"},
      {"::1", "request timeout",
       "no response from [::1]:161 (timeout 2s, 1 retry): wrong community or agent down?"},
      {"::1", "report usmStatsWrongDigests",
       "SNMPv3 refused by [::1]:161: wrong digest: wrong authentication password or protocol "
       "(usmStatsWrongDigests)"},
      {"router.lab", "connection refused", "SNMP request to router.lab:161 failed: connection refused"},
  };
  for (const auto& c : cases) {
    config::Device device;
    device.Host = c.host;
    config::Snmp& snmp = device.Config.Snmp.emplace();
    snmp.Version = config::Version::V2c;
    snmp.Port = 161;
    snmp.Timeout = std::chrono::seconds(2);
    snmp.Retries = 1;
    EXPECT_EQ(FailureReason(kit::errors::New(c.message), device), c.want) << c.host;
  }
}

}  // namespace
}  // namespace zendor::device
