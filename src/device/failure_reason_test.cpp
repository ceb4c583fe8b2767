/*
 * Checks the sentences FailureReason builds from an error message and a device's host and SNMP
 * settings. The first test covers address formatting for IPv4, IPv6 and host names across timeout,
 * usm report and other errors. The second covers the security level named for an SNMPv3
 * AuthorizationError.
 */
#include "device/failure_reason.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zendor::device {
namespace {

// An IPv6 host keeps its port apart from its own colons.
TEST(FailureReasonTest, NamesTheAddressWithItsPort) {
  // The usmStatsWrongDigests case runs under v2c yet is still reported as SNMPv3, because reports
  // are matched by name alone.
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
  // Each case builds a fresh device with port 161, a 2 s timeout and one retry, which the timeout
  // cases print as "timeout 2s, 1 retry".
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

// An SNMPv3 authorizationError names the security level the request was
// sent at; other versions keep the agent's word.
TEST(FailureReasonTest, AnAuthorizationErrorNamesTheSecurityLevel) {
  // AuthorizationError sits inside a longer message and is found as a substring.
  const std::string error =
      "get-all fallback for OID 1.3.6.1.2.1.1.2.0 failed: SNMP AuthorizationError";
  const struct {
    const char* name;
    config::Version version;
    bool auth, priv;
    std::string want;
  } cases[] = {
      {"authNoPriv", config::Version::V3, true, false,
       "SNMPv3 refused by 192.0.2.7:161: not authorized at security level authNoPriv: the user's "
       "access rule may ask for authPriv, which needs `privacy` beside `authentication` "
       "(AuthorizationError)"},
      {"noAuthNoPriv", config::Version::V3, false, false,
       "SNMPv3 refused by 192.0.2.7:161: not authorized at security level noAuthNoPriv: the "
       "user's access rule may ask for authPriv, which needs `privacy` beside `authentication` "
       "(AuthorizationError)"},
      {"authPriv", config::Version::V3, true, true,
       "SNMPv3 refused by 192.0.2.7:161: not authorized at security level authPriv: the user's "
       "access rule or view allows no such read (AuthorizationError)"},
      {"v2c", config::Version::V2c, false, false,
       "SNMP request to 192.0.2.7:161 failed: " + error},
  };
  // The v2c case shows that the same message outside SNMPv3 falls through to the generic form,
  // carrying the whole message after the address.
  for (const auto& c : cases) {
    config::Device device;
    device.Host = "192.0.2.7";
    config::Snmp& snmp = device.Config.Snmp.emplace();
    snmp.Version = c.version;
    snmp.Port = 161;
    snmp.Username = kit::secret::Secret("monitor");
    // The merged settings hold both blocks; only a protocol given counts.
    snmp.Authentication.emplace();
    snmp.Privacy.emplace();
    // An empty block counts for nothing. With neither block filled the expected level is
    // noAuthNoPriv; with only authentication filled it is authNoPriv.
    if (c.auth) {
      snmp.Authentication = config::Authentication{snmplib::AuthProtocol::SHA,
                                                   kit::secret::Secret("authpass123")};
    }
    if (c.priv) {
      snmp.Privacy =
          config::Privacy{snmplib::PrivProtocol::AES, kit::secret::Secret("privpass123")};
    }
    EXPECT_EQ(FailureReason(kit::errors::New(error), device), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zendor::device
