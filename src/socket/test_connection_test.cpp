/*
 * Tests the connection test at three levels. The first covers request validation and JSON decoding
 * alone. The second covers real exchanges with a silent UDP socket and with simulated SNMP agents.
 * The third covers the full path through the HTTP API on a unix socket. RunTest blocks on
 * TestConnectionCoreLogic with the process's blocking pool and a background context. V2c and V3
 * build valid baseline requests that each case then alters.
 */
#include "socket/test_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/snmp/client.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"
#include "socket/testing/api_fixture.h"

namespace zendor::socket {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
using snmp::snmprec::testing::SnmpsimPeer;
using snmp::snmprec::testing::TempDir;

// Blocks the test thread until the coroutine finishes; the text names what is being awaited.
TestConnectionResult RunTest(TestConnectionRequest request) {
  return runtime::Await(TestConnectionCoreLogic(runtime::Runtime::Process().Blocking(),
                                                runtime::Background(), std::move(request)),
                        "the connection test");
}

// A valid v2c request for 127.0.0.1. The 2 s timeout keeps the failing exchanges short.
TestConnectionRequest V2c(std::uint16_t port) {
  TestConnectionRequest request;
  request.snmp_ip = "127.0.0.1";
  request.version = "2c";
  request.community = "public";
  request.port = port;
  request.timeout = "2s";
  return request;
}

TestConnectionRequest V3(std::string auth, std::string auth_pass, std::string priv,
                         std::string priv_pass) {
  // Built on V2c with the community cleared, so only the v3 fields decide the outcome. The
  // validation cases never contact port 161, because each one is refused first.
  TestConnectionRequest request = V2c(161);
  request.version = "3";
  request.community.clear();
  request.username = "ops";
  request.auth_protocol = std::move(auth);
  request.auth_passphrase = std::move(auth_pass);
  request.priv_protocol = std::move(priv);
  request.priv_passphrase = std::move(priv_pass);
  return request;
}

TEST(TestConnectionCoreLogicTest, RefusesBadRequestsWith400AndTheirMessage) {
  struct Case {
    std::string name;
    TestConnectionRequest request;
    std::string message;
  };
  // Copies a baseline request and applies one change to it.
  auto with = [](TestConnectionRequest r, auto change) {
    change(r);
    return r;
  };
  std::vector<Case> cases = {
      {"no ip", with(V2c(161), [](auto& r) { r.snmp_ip.clear(); }), "Invalid request parameters."},
      {"no version", with(V2c(161), [](auto& r) { r.version.clear(); }),
       "Invalid request parameters."},
      {"port 0", V2c(0), "Invalid request parameters."},
      {"v1 without community",
       with(V2c(161),
            [](auto& r) {
              r.version = "1";
              r.community.clear();
            }),
       "Missing required community string."},
      {"bad timeout", with(V2c(161), [](auto& r) { r.timeout = "5"; }), "Invalid timeout value: "},
      {"timeout of centuries", with(V2c(161), [](auto& r) { r.timeout = "2562047h"; }),
       "Invalid timeout value: timeout: 2562047h0m0s is out of range [10ms, 1h0m0s]"},
      {"negative timeout", with(V2c(161), [](auto& r) { r.timeout = "-1s"; }),
       "Invalid timeout value: timeout: -1s is out of range [10ms, 1h0m0s]"},
      {"version 2", with(V2c(161), [](auto& r) { r.version = "2"; }),
       "Unsupported SNMP version: 2"},
      {"version 2C", with(V2c(161), [](auto& r) { r.version = "2C"; }),
       "Unsupported SNMP version: 2C"},
      {"v3 without user", with(V3("sha", "p", "none", ""), [](auto& r) { r.username.clear(); }),
       "Missing required username for SNMPv3."},
      {"v3 unknown auth", V3("sha3", "p", "none", ""), "invalid authentication protocol: sha3"},
      {"v3 absent priv", V3("sha", "p", "", ""), "invalid privacy protocol: "},
      {"v3 priv without auth", V3("none", "", "aes", "q"),
       "Cannot have Privacy without Authentication."},
      {"v3 auth without passphrase", V3("SHA", "", "none", ""),
       "One or more required passphrases/protocols are missing for SNMPv3."},
      {"v3 passphrase of no priv", V3("SHA", "p", "none", "q"),
       "One or more required passphrases/protocols are missing for SNMPv3."},
  };
  // Every case must be a 400 with success false. Messages must match exactly, except for "bad
  // timeout", where the parser's own text follows the expected prefix.
  for (const Case& c : cases) {
    TestConnectionResult result = RunTest(c.request);
    EXPECT_EQ(result.code, 400) << c.name;
    EXPECT_FALSE(result.success) << c.name;
    EXPECT_TRUE(result.message.starts_with(c.message)) << c.name << ": " << result.message;
    if (c.name != "bad timeout") {
      EXPECT_EQ(result.message, c.message) << c.name;
    }
  }
}

// A null priv_protocol decodes as empty and the unknown "extra" key is accepted. Wrong types, a
// non-object, empty text and truncated JSON are all refused.
TEST(TestConnectionCoreLogicTest, DecodesTheRequestAndNamesABadField) {
  auto request = DecodeTestConnectionRequest(
      R"({"snmp_ip":"10.0.0.1","version":"3","port":1161,"timeout":"1s","username":"u",)"
      R"("auth_protocol":"SHA","auth_passphrase":"a","priv_protocol":null,"extra":1})");
  ASSERT_TRUE(request) << request.error().Message();
  EXPECT_EQ(request->snmp_ip, "10.0.0.1");
  EXPECT_EQ(request->port, 1161);
  EXPECT_EQ(request->auth_protocol, "SHA");
  EXPECT_EQ(request->priv_protocol, "");

  for (const char* bad :
       {R"({"port":"161"})", R"({"port":1.5})", R"({"version":2})", "[1]", "", R"({"snmp_ip":)"}) {
    EXPECT_FALSE(DecodeTestConnectionRequest(bad)) << bad;
  }
  // The decode error names the JSON type found, the field, and the target type.
  EXPECT_EQ(DecodeTestConnectionRequest(R"({"version":2})").error().Message(),
            "json: cannot unmarshal number into field version of type string");
}

TEST(TestConnectionCoreLogicTest, AnswersEveryOutcomeOfContactingTheDeviceWith200) {
  // Bound but never answering.
  boost::asio::io_context io;
  // Port 0 asks the system for a free port. The socket is never read, so the GET times out after
  // 200 ms.
  boost::asio::ip::udp::socket silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  TestConnectionRequest request = V2c(silent.local_endpoint().port());
  request.timeout = "200ms";
  TestConnectionResult result = RunTest(request);
  EXPECT_EQ(result.code, 200);
  EXPECT_FALSE(result.success);
  // Against a silent UDP port, Connect succeeds and the failure comes from the GET.
  EXPECT_TRUE(result.message.starts_with("Failed to perform SNMP GET: ")) << result.message;

  // A name under .invalid never resolves, so this time Connect fails.
  request.snmp_ip = "no such host.invalid";
  result = RunTest(request);
  EXPECT_EQ(result.code, 200);
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(result.message.starts_with("Failed to connect to SNMP device: ")) << result.message;
}

class TestConnectionWithAgentsTest : public ::testing::Test {
 public:
  // The simulator takes a moment to listen.
  static void WaitUntilAnswering(std::uint16_t port, const std::string& community) {
    // Any message that does not start with "Failed" means the agent replied, even with an
    // unexpected OID.
    runtime::WaitFor("the simulator to answer", [&] {
      TestConnectionRequest request = V2c(port);
      request.community = community;
      request.timeout = "200ms";
      return !RunTest(request).message.starts_with("Failed");
    });
  }
};

TEST_F(TestConnectionWithAgentsTest, ConnectsWhenTheAgentAnswersSysObjectIdEvenWithNoSuchObject) {
  TempDir data;
  // The community picks the data file, so "public" finds sysObjectID and "bare" does not. Both
  // must still count as connected, because the reply names the asked OID either way.
  data.Write("public.snmprec", "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.8072.3.2.10\n");
  data.Write("bare.snmprec", "1.3.6.1.2.1.1.5.0|4|router\n");
  SnmpsimPeer agent(data.Path());
  WaitUntilAnswering(agent.Port(), "public");

  for (const std::string community : {"public", "bare"}) {
    TestConnectionRequest request = V2c(agent.Port());
    request.community = community;
    TestConnectionResult result = RunTest(request);
    EXPECT_EQ(result.code, 200) << community;
    EXPECT_TRUE(result.success) << community;
    EXPECT_EQ(result.message, "Successfully connected to SNMP device.") << community;
  }

  // Version 1 against the same agent and community connects as well.
  TestConnectionRequest v1 = V2c(agent.Port());
  v1.version = "1";
  EXPECT_TRUE(RunTest(v1).success);
}

TEST_F(TestConnectionWithAgentsTest, TestsSnmpV3WithAuthenticationAndNoPrivacy) {
  // The peer knows user ops with SHA and no privacy, which matches the request V3 builds.
  snmplib::testing::SnmpdPeer agent({{"ops", "SHA", ""}});
  ASSERT_TRUE(agent.Running());
  TestConnectionRequest request = V3("SHA", snmplib::testing::kPeerAuthPass, "none", "");
  request.port = agent.Port();
  // Polls until snmpd is up and the first v3 test succeeds.
  runtime::WaitFor("snmpd to answer", [&] { return RunTest(request).success; });

  // A wrong passphrase still gives a 200 result, only with success false.
  request.auth_passphrase = "wrong-passphrase";
  TestConnectionResult result = RunTest(request);
  EXPECT_EQ(result.code, 200);
  EXPECT_FALSE(result.success);
}

class TestConnectionOverHttpTest : public testing::ApiTest {};

// Goes through the HTTP route. The body is TestConnectionResponseJson's output, and both a success
// and a silent device come back with status 200.
TEST_F(TestConnectionOverHttpTest, AnswersTheOutcomeAsJsonWithItsCode) {
  TempDir data;
  data.Write("public.snmprec", "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.8072.3.2.10\n");
  SnmpsimPeer agent(data.Path());
  TestConnectionWithAgentsTest::WaitUntilAnswering(agent.Port(), "public");
  boost::asio::io_context io;
  boost::asio::ip::udp::socket silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The server starts only after the agent answers, so the first POST can succeed.
  StartOnUnix();

  auto body = [](int port) {
    return R"({"snmp_ip":"127.0.0.1","version":"2c","community":"public","timeout":"300ms","port":)" +
           std::to_string(port) + "}";
  };
  testing::Reply connected = Post("/zendor/test-connection", body(agent.Port()));
  EXPECT_EQ(connected.status, 200);
  EXPECT_EQ(connected.body,
            "{\"success\":true,\"message\":\"Successfully connected to SNMP device.\"}\n");

  testing::Reply silence = Post("/zendor/test-connection", body(silent.local_endpoint().port()));
  EXPECT_EQ(silence.status, 200);
  EXPECT_TRUE(
      silence.body.starts_with("{\"success\":false,\"message\":\"Failed to perform SNMP GET: "))
      << silence.body;
}

}  // namespace
}  // namespace zendor::socket
