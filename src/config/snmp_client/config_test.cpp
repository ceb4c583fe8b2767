/*
 * Tests that MakeSNMPClient copies each setting onto the client and picks the community or v3
 * security by version. It also tests that Security derives the message flags and USM parameters
 * from which records are present. The clients are built on the process runtime's blocking pool
 * with a background context and an empty logger.
 */
#include "config/snmp_client/config.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/snmp/client.h"

namespace zendor::config::snmp_client {
namespace {

using snmplib::AuthProtocol;
using snmplib::PrivProtocol;
namespace secret = kit::secret;

TEST(ConfigTest, MakeSNMPClientSettings) {
  Config config;
  config.Version = snmplib::Version::V2c;
  config.Host = "192.0.2.1";
  config.Port = 1161;
  // Upper case here checks that the client gets the lowercased transport.
  config.Transport = "TCP";
  config.Community = secret::Secret("c0mm");
  // Security is filled in even though the version is v2c, to show the v2c client ignores it.
  config.Security = config::snmp_client::Security{"u", AuthenticationSettings{AuthProtocol::SHA, secret::Secret("a")},
                                     std::nullopt, "ctx"};
  config.Timeout = std::chrono::seconds(3);
  config.Retries = 2;
  config.MaxOids = 10;
  config.MaxRepetitions = 20;
  config.NonRepeaters = 1;

  auto v2 = config.MakeSNMPClient(kit::runtime::Runtime::Process().Blocking(),
                                  kit::runtime::Background(), {});
  EXPECT_EQ(v2->Target, "192.0.2.1");
  EXPECT_EQ(v2->Port, 1161);
  EXPECT_EQ(v2->Transport, "tcp");
  EXPECT_EQ(v2->Timeout, std::chrono::seconds(3));
  EXPECT_EQ(v2->Retries, 2);
  EXPECT_EQ(v2->MaxOids, 10);
  EXPECT_EQ(v2->MaxRepetitions, 20u);
  EXPECT_EQ(v2->NonRepeaters, 1);
  EXPECT_EQ(v2->Community, "c0mm");
  // Security is ignored below version 3.
  EXPECT_EQ(v2->MsgFlags, 0);
  EXPECT_EQ(v2->SecurityParameters.UserName, "");
  EXPECT_EQ(v2->ContextName, "");

  // The same config switched to v3 drops the community. An auth-only record gives flags 1 and
  // carries the user, passphrase and context.
  config.Version = snmplib::Version::V3;
  auto v3 = config.MakeSNMPClient(kit::runtime::Runtime::Process().Blocking(),
                                  kit::runtime::Background(), {});
  EXPECT_EQ(v3->Community, "");
  EXPECT_EQ(v3->MsgFlags, 1);
  EXPECT_EQ(v3->SecurityParameters.UserName, "u");
  EXPECT_EQ(v3->SecurityParameters.AuthenticationPassphrase, "a");
  EXPECT_EQ(v3->ContextName, "ctx");
}

TEST(ConfigTest, SecurityFlagsAndParameters) {
  AuthenticationSettings auth{AuthProtocol::SHA256, secret::Secret("auth-pass")};
  PrivacySettings priv{PrivProtocol::AES, secret::Secret("priv-pass")};
  struct Case {
    std::string name;
    Security security;
    std::uint8_t flags;
  };
  // "priv only" gives flags 0, yet the parameters below still carry the privacy protocol and
  // passphrase.
  std::vector<Case> cases = {
      {"both", {"u", auth, priv, ""}, 3},
      {"auth only", {"u", auth, std::nullopt, ""}, 1},
      {"priv only", {"u", std::nullopt, priv, ""}, 0},
      {"neither", {"u", std::nullopt, std::nullopt, ""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.security.MessageFlags(), c.flags);
    snmplib::UsmParameters p = c.security.Parameters();
    EXPECT_EQ(p.UserName, "u");
    bool has_auth = c.security.Authentication.has_value();
    bool has_priv = c.security.Privacy.has_value();
    // Absent records leave NoAuth, NoPriv and empty passphrases.
    EXPECT_EQ(p.AuthenticationProtocol, has_auth ? AuthProtocol::SHA256 : AuthProtocol::NoAuth);
    EXPECT_EQ(p.AuthenticationPassphrase, has_auth ? "auth-pass" : "");
    EXPECT_EQ(p.PrivacyProtocol, has_priv ? PrivProtocol::AES : PrivProtocol::NoPriv);
    EXPECT_EQ(p.PrivacyPassphrase, has_priv ? "priv-pass" : "");
  }
}

}  // namespace
}  // namespace zendor::config::snmp_client
