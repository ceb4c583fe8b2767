/*
 * Checks the SNMP settings tables, reading a version from JSON, building the security record, the
 * log fields and the merge of a per-device options record over a settings block. Every test that
 * needs a full block starts from the built-in defaults merged through CreateWith, so the literal
 * values they expect (port 161, maxOids 10, workers 1, retries 1, maxRepetitions 10, a community)
 * come from those defaults rather than from the test.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "config/snmp_settings.h"

namespace zendor::config {
namespace {

using namespace std::chrono_literals;
using kit::secret::Secret;

// Passes the defaults as the only fallback layer and dereferences the merged Snmp, so the block
// has every optional part filled in the same way a real merge leaves it.
Snmp MergedV2c() {
  Settings fallback;
  fallback.Snmp = DefaultSnmpSettings();
  return *CreateWith({&fallback}).Snmp;
}

// The names are given in upper case on purpose: each table matches in any letter case, and the
// transport comes back lower-cased ("TCP" gives "tcp").
TEST(SnmpSettingsTest, Tables) {
  EXPECT_EQ(*SnmpVersion("V2C"), Version::V2c);
  EXPECT_EQ(VersionToClient(Version::V1), snmplib::Version::V1);
  EXPECT_EQ(VersionToClient(Version::V3), snmplib::Version::V3);
  EXPECT_EQ(*TransportToClient("TCP"), "tcp");
  EXPECT_EQ(*AuthProtocolToClient("SHA256"), snmplib::AuthProtocol::SHA256);
  EXPECT_EQ(*PrivacyProtocolToClient("AES256C"), snmplib::PrivProtocol::AES256C);
}

// A number is turned away by its JSON type before any name lookup, while "2c" does reach
// SnmpVersion and fails with that function's message, which has no colon after "version".
TEST(SnmpSettingsTest, VersionFromJson) {
  EXPECT_EQ(*VersionFromJson(nlohmann::json::parse(R"("V2C")")), Version::V2c);
  EXPECT_EQ(*VersionFromJson(nlohmann::json::parse(R"("v3")")), Version::V3);
  EXPECT_EQ(VersionFromJson(nlohmann::json::parse(R"("2c")")).error().Message(),
            "unknown SNMP version 2c");
  EXPECT_EQ(VersionFromJson(nlohmann::json::parse("2")).error().Message(),
            "json: cannot read number as an SNMP version");
}

// The merged defaults count as credentialed through the community alone; only with both community
// and username gone does HasCredentials turn false and Security fail.
TEST(SnmpSettingsTest, Security) {
  Snmp snmp = MergedV2c();
  EXPECT_TRUE(snmp.HasCredentials());
  snmp.Username.reset();
  snmp.Community.reset();
  EXPECT_FALSE(snmp.HasCredentials());
  EXPECT_EQ(snmp.Security().error().Message(), "missing SNMP username");

  snmp.Username = Secret("admin");
  // A protocol of none leaves authentication out of the record even with a password, and privacy
  // stays out because the defaults carry none with a real protocol.
  snmp.Authentication = Authentication{snmplib::AuthProtocol::NoAuth, Secret("x")};
  auto security = snmp.Security();
  ASSERT_TRUE(security);
  EXPECT_EQ(security->Username, "admin");
  EXPECT_FALSE(security->Authentication);
  EXPECT_FALSE(security->Privacy);

  snmp.Authentication = Authentication{snmplib::AuthProtocol::MD5, Secret("a")};
  snmp.Privacy = Privacy{snmplib::PrivProtocol::AES, Secret("p")};
  snmp.ContextName = Secret("ctx");
  security = snmp.Security();
  ASSERT_TRUE(security);
  EXPECT_EQ(security->Authentication->Protocol, snmplib::AuthProtocol::MD5);
  EXPECT_EQ(security->Privacy->Password.Value(), "p");
  EXPECT_EQ(security->ContextName, "ctx");
}

// The 90s timeout is written as duration text, "1m30s"; the keys keep a fixed order, each followed
// by its value.
TEST(SnmpSettingsTest, LogFields) {
  Snmp snmp = MergedV2c();
  snmp.Timeout = 90s;
  EXPECT_EQ(snmp.ToLogFields("r1"),
            (std::vector<std::string>{"device", "r1", "maxOids", "10", "workers", "1",
                                      "maxRepetitions", "10", "retries", "1", "timeout",
                                      "1m30s"}));
}

// A null record gives back a block equal to the input.
TEST(SnmpSettingsTest, CloneWithOptions) {
  Snmp block = MergedV2c();
  EXPECT_EQ(*CloneSnmpSettingsWithSnmpOptions(block, nullptr), block);

  SNMPOptions options;
  options.Version = "v3";
  options.Username = "ops";
  options.Authentication = SNMPOptions::Auth{"pw", "sha"};
  // Privacy carries no password, so its protocol "unread" is never looked up and the clone keeps
  // the block's privacy.
  options.Privacy = SNMPOptions::Priv{"", "unread"};
  auto clone = CloneSnmpSettingsWithSnmpOptions(block, &options);
  ASSERT_TRUE(clone) << clone.error().Message();
  EXPECT_EQ(clone->Version, Version::V3);
  EXPECT_EQ(clone->Username->Value(), "ops");
  EXPECT_EQ(*clone->Authentication, (Authentication{snmplib::AuthProtocol::SHA, Secret("pw")}));
  EXPECT_EQ(clone->Privacy, block.Privacy);
  EXPECT_EQ(clone->Community, block.Community);
  // The record leaves the port at zero, so the block's 161 stays.
  EXPECT_EQ(clone->Port, 161);
  EXPECT_EQ(clone->Timeout, block.Timeout);
  // The clone's change to v3 does not reach the block.
  EXPECT_EQ(block.Version, Version::V2c);

  struct Case {
    SNMPOptions options;
    std::string message;
  };
  // The version message here has a colon, unlike SnmpVersion's. Port 70000 is above 65535, the
  // largest value a uint16_t port can hold.
  std::vector<Case> cases(3);
  cases[0].options.Version = "v4";
  cases[0].message = "unknown SNMP version: v4";
  cases[1].options.Authentication = SNMPOptions::Auth{"pw", "blake"};
  cases[1].message = "invalid authentication protocol: blake";
  cases[2].options.Port = 70000;
  cases[2].message = "invalid SNMP port: 70000";
  for (const Case& c : cases) {
    auto failed = CloneSnmpSettingsWithSnmpOptions(block, &c.options);
    ASSERT_FALSE(failed) << c.message;
    EXPECT_EQ(failed.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace zendor::config
