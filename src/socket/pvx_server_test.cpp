/*
 * Drives a PVXServer end to end: each test builds one with Server(), serves it on a Unix socket in
 * a temporary directory through RunningServer, and sends batches of text calls with AskRemoteOps.
 * The registry behind the server is a FakePVXZendor whose devices SetUp fills, so replies, the
 * fake's recorded encodings and communities, and the captured log text can all be checked. Each
 * reply is JSON carrying the gRPC code, the error details and the reply message. The tests cover
 * each method's answers and error texts, chunked fetches of asynchronous results, walk exclusivity
 * and cancellation, and the result and body limits.
 */
#include "socket/pvx_server.h"

#include <gtest/gtest.h>

#include "capability/testing/running_server.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/snmp/testing/snmpd_peer.h"
#include "logger/global_level.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "socket/testing/fake_pvx_zendor.h"
#include "socket/testing/remote_ops_client.h"
#include "socket/testing/status_calls.h"

namespace zendor::socket {
namespace {

namespace runtime = kit::runtime;
using capability::testing::RunningServer;
using capability::testing::TempDir;
using testing::AskRemoteOps;
using testing::FakePVXZendor;
using testing::RemoteOpsStubs;

// Builds an OctetString variable, the form the fake devices' walks use for text values.
snmplib::Variable Text(const std::string& oid, const std::string& text) {
  return {oid, snmplib::Asn1BER::OctetString, text};
}

// The server over a registry with four devices: r1 walks two variables,
// quiet walks nothing, slow walks until cancelled, and off has every
// feature switched off.
class PVXServerTest : public ::testing::Test {
 protected:
  // The process runtime must start before its blocking pools serve the server. Logs go to log_ so
  // that tests can search what was written.
  void SetUp() override {
    runtime::Runtime::Process().Start();
    logger::SetUpProcessLogger(log_);
    logger::SetGlobalLevel(logger::Level::Debug);
    // The two variables are walked in this order, which is why the expected snmprec text lists the
    // .1.1.0 line before the .3.0 line.
    zendor_->devices["r1"].walk = {
        Text(".1.3.6.1.2.1.1.1.0", "Linux r1"),
        {".1.3.6.1.2.1.1.3.0", snmplib::Asn1BER::TimeTicks, std::uint32_t{4200}}};
    // operator[] alone creates the device with default fields, so it is known but walks no
    // variables and its walk reply is empty.
    zendor_->devices["quiet"];
    zendor_->devices["slow"].hold = true;
    FakePVXZendor::Device& off = zendor_->devices["off"];
    off.snmp = off.gnmi = off.metadata = false;
  }
  // The log level is process-wide and a SetLogLevel call could change it, so each test ends by
  // putting back Debug for the next one.
  void TearDown() override { logger::SetGlobalLevel(logger::Level::Debug); }

  // status_calls come from the testing helper, while lookups and files share the process's
  // blocking pool. Starting with the background context keeps the discovery consumer running for
  // the whole test. The server must be held by a shared_ptr, since its jobs keep it alive through
  // it.
  std::shared_ptr<PVXServer> Server(AsyncLimits limits = {}) {
    auto server = std::make_shared<PVXServer>(testing::StatusCalls(),
                                              kit::runtime::Runtime::Process().Blocking(),
                                              kit::runtime::Runtime::Process().Blocking(), limits);
    server->Start(runtime::Background(), zendor_);
    return server;
  }

  // All calls go as one batch, and the replies come back in the same order as the calls.
  std::vector<nlohmann::json> Ask(const std::vector<std::string>& calls) {
    return AskRemoteOps(stubs_, Socket(), calls);
  }
  // The same path is given to RunningServer twice, and the client dials it.
  std::string Socket() const { return dir_.Path() + "/agent.sock"; }
  std::string Logs() const {
    std::string all;
    for (const auto& entry : log_->Entries()) all += entry;
    return all;
  }

  TempDir dir_;
  RemoteOpsStubs stubs_;
  // Nothing answers there.
  const std::string silent_port = std::to_string(snmplib::testing::FreeAgentPort());
  std::shared_ptr<FakePVXZendor> zendor_ = std::make_shared<FakePVXZendor>();
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
};

TEST_F(PVXServerTest, EveryMethodAnswersOrFailsWithItsText) {
  auto server = Server();
  RunningServer running(Socket(), {server.get()}, Socket());
  const std::string json_form =
      R"({"timestamp":1700000000123456789,"time":"2023-11-14T22:13:20.123456789Z",)"
      R"("prefix":"interfaces/interface[name=eth0]","target":"r1","updates":[)"
      R"({"Path":"state/mtu","values":{"state/mtu":1500}},{"Path":"raw","values":{"raw":"/wD+"}}]})"
      R"({"sync-response":true})";
  // A null reply means the reply body is not compared; only the code and details are.
  const struct {
    std::string call;
    std::string code;
    std::string details;
    nlohmann::json reply = nullptr;
  } cases[] = {
      {R"(Inspect={"system_only":true,"devices":[{"device":"r1","fetch_metrics":true}]})",
       "OK",
       "",
       {{"json_blob",
         R"({"system_only":true,"devices":[{"name":"r1","metrics":true}],"note":"ok"})"}}},
      {R"(SnmpWalk={"device":"r1","oid":"1.3.6.1.2.1.1","options":{"community":"s3cret-c"}})",
       "OK",
       "",
       {{"snmprec", "1.3.6.1.2.1.1.1.0|4x|4c696e7578207231\n1.3.6.1.2.1.1.3.0|67|4200\n"}}},
      {R"(SnmpWalk={"device":"quiet","oid":"1.3.6"})", "OK", "", nlohmann::json::object()},
      {R"(SnmpWalk={"device":"nope","oid":"1.3.6"})", "UNKNOWN",
       "snmp walk requested for unknown device nope"},
      {R"(SnmpWalk={"device":"off","oid":"1.3.6"})", "UNKNOWN",
       "can't snmp walk device off (snmp disabled)"},
      {R"(SnmpWalkCancel={"device":"r1"})", "UNKNOWN", "no remote SNMP walk in progress"},
      {R"(SnmpWalkAsync={"device":"r1"})", "UNKNOWN", "snmp walk async request missing OID"},
      {R"(SnmpWalkAsync={"oid":"1.3"})", "UNKNOWN", "snmp walk async request missing device"},
      {R"(GnmiCapabilities={})", "UNKNOWN", "request missing device"},
      {R"(GnmiCapabilities={"device":"nope"})", "UNKNOWN",
       "gnmi capabilities requested for unknown device nope"},
      {R"(GnmiCapabilities={"device":"r1"})",
       "OK",
       "",
       {{"response", R"({"version":"0.7.0","supported-models":[{"name":"openconfig-interfaces",)"
                     R"("organization":"OpenConfig working group","version":"2.4.3"}],)"
                     R"("encodings":["JSON_IETF","PROTO"]})"}}},
      {R"(GnmiSubscribeOnce={"device":"r1"})", "UNKNOWN", "request missing path"},
      {R"(GnmiSubscribeOnce={"path":"/a"})", "UNKNOWN", "request missing device"},
      {R"(GnmiSubscribeOnce={"device":"off","path":"/a"})", "UNKNOWN",
       "can't gnmi subscribe once device off (gnmi disabled)"},
      {R"(GnmiSubscribeOnce={"device":"r1","path":"/a","format":"GNMIC_FORMAT_JSON"})",
       "OK",
       "",
       {{"response", json_form}}},
      {R"(GnmiSubscribeOnce={"device":"r1","path":"/a","format":"GNMIC_FORMAT_FLAT","encoding":3})",
       "OK",
       "",
       {{"response",
         "interfaces/interface[name=eth0]/raw: /wD+\n"
         "interfaces/interface[name=eth0]/state/mtu: 1500\n"}}},
      {R"(GnmiSubscribeOnceAsync={"device":"r1"})", "UNKNOWN", "request missing path"},
      {R"(GetAsyncResult={})", "UNKNOWN", "get async result request missing ID"},
      {R"(GetAsyncResult={"id":"0f0e2b7c-1d2a-4c3b-8a9e-000000000000"})", "UNKNOWN",
       "no such async result"},
      {R"(VerboseSNMPLogging={"devices":["r1"]})", "UNKNOWN",
       "SNMP verbose logging is on for all devices and can't be switched off"},
      {R"(PollLegacyMetadata={"device":"r1"})",
       "OK",
       "",
       {{"success", true}, {"message", "polling requested for device r1"}}},
      {R"(PollLegacyMetadata={"device":"off"})", "UNKNOWN",
       "can't poll legacy metadata for device off (metadata polling disabled)"},
      {R"(PollLegacyMetadata={"device":"nope"})", "UNKNOWN",
       "poll legacy metadata requested for unknown device nope"},
      {R"(TestConnection={"snmp_ip":"127.0.0.1","timeout":"50ms"})", "INVALID_ARGUMENT",
       "Invalid request parameters."},
      {R"(TestConnection={"snmp_ip":"127.0.0.1","snmp_options":{"version":"5","port":161}})",
       "INVALID_ARGUMENT", "Unsupported SNMP version: 5"},
      // The protocols named by the enumerations, in lower case, are ones the test takes.
      {R"(TestConnection={"snmp_ip":"127.0.0.1","timeout":"50ms","snmp_options":{"version":"3",)"
       R"("port":)" +
           silent_port +
           R"(,"username":"u","authentication":)"
           R"({"protocol":"SNM_PV3_AUTHENTICATION_TYPE_SHA256","password":"s3cret-auth"},)"
           R"("privacy":{"protocol":"SNM_PV3_PRIVACY_TYPE_AES256","password":"s3cret-priv"}}})",
       "OK", "", nullptr},
      {R"(SetLogLevel={"level":"bogus"})", "UNKNOWN",
       "Unknown Level String: 'bogus', defaulting to NoLevel"},
      {R"(CancelDiscovery={"id":"nope"})",
       "OK",
       "",
       {{"error", true}, {"reason", "no such discovery"}}},
  };
  // All cases go in a single batch, so replies[i] matches cases[i].
  std::vector<std::string> calls;
  for (const auto& c : cases) calls.push_back(c.call);
  auto replies = Ask(calls);
  ASSERT_EQ(replies.size(), std::size(cases));
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i]["code"], cases[i].code) << cases[i].call << "\n" << replies[i];
    EXPECT_EQ(replies[i]["details"], cases[i].details) << cases[i].call;
    // Failed calls carry no reply worth comparing, and OK cases with a null reply are checked
    // separately below.
    if (cases[i].code == "OK" && !cases[i].reply.is_null()) {
      EXPECT_EQ(replies[i]["reply"], cases[i].reply) << cases[i].call;
    }
  }

  // Only the two successful subscriptions reach the fake, and both ask for PROTO, including the
  // one that named encoding 3.
  EXPECT_EQ(zendor_->Encodings(), (std::vector<std::string>{"PROTO", "PROTO"}));
  // Only the walk that gave options sets a community, so the recorded list holds just that one.
  EXPECT_EQ(zendor_->WalkCommunities(), std::vector<std::string>{"s3cret-c"});
  // Index size-3 is the SNMPv3 TestConnection aimed at silent_port. It answers OK at the gRPC
  // level but reports the failed GET inside its reply.
  const nlohmann::json& tested = replies[std::size(cases) - 3]["reply"];
  EXPECT_NE(tested.value("success", false), true) << tested;
  EXPECT_TRUE(tested.value("message", "").starts_with("Failed to perform SNMP GET")) << tested;
  // The walk community and the v3 passwords share this marker, so no log line may echo any of
  // them.
  EXPECT_EQ(Logs().find("s3cret"), std::string::npos);
}

TEST_F(PVXServerTest, AsyncResultsAreFetchedInChunksThatKeepCharactersWhole) {
  // Characters of one to four bytes, so that chunk borders fall inside them.
  zendor_->inspect_note = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC";
  auto server = Server();
  RunningServer running(Socket(), {server.get()}, Socket());
  // The synchronous Inspect of the same device gives the whole text that each chunked fetch must
  // rebuild.
  auto started = Ask({R"(InspectAsync={"devices":[{"device":"r1"}]})",
                      R"(Inspect={"devices":[{"device":"r1"}]})",
                      R"(SnmpWalkAsync={"device":"r1","oid":"1.3.6"})",
                      R"(GnmiSubscribeOnceAsync={"device":"r1","path":"/a","format":5})",
                      R"(PprofLookupAsync={"name":"goroutine"})"});
  ASSERT_EQ(started.size(), 5u);
  for (const auto& reply : started) ASSERT_EQ(reply["code"], "OK") << reply;
  const std::string inspect_id = started[0]["reply"]["id"];
  // 36 is the length of an id in hyphenated UUID form, the form the GetAsyncResult case uses.
  EXPECT_EQ(inspect_id.size(), 36u);

  std::vector<std::string> fetches;
  // Each Fetch must return the whole text whatever its limit, so chunks of 1, 2, 3, 5 and 7 bytes,
  // whose borders fall inside the multi-byte characters, must still join without splitting a
  // character.
  for (int limit : {1, 2, 3, 5, 7}) {
    fetches.push_back(R"(Fetch={"id":")" + inspect_id + R"(","limit":)" + std::to_string(limit) +
                      "}");
  }
  // started[2..4] are the walk, the binary-format subscription and the profile lookup; a 4096-byte
  // limit reads each of them.
  for (int i : {2, 3, 4}) {
    fetches.push_back(R"(Fetch={"id":")" + started[i]["reply"]["id"].get<std::string>() +
                      R"(","limit":4096})");
  }
  // A direct call at offset 10 with the largest 32-bit limit; the expected chunk is
  // whole.substr(10), so a limit past the end yields the rest of the text.
  fetches.push_back(R"(GetAsyncResult={"id":")" + inspect_id +
                    R"(","offset":10,"limit":4294967295})");
  auto fetched = Ask(fetches);
  ASSERT_EQ(fetched.size(), fetches.size());
  const std::string whole = started[1]["reply"]["json_blob"];
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(fetched[i]["code"], "OK") << fetched[i];
    EXPECT_EQ(fetched[i]["reply"]["text"], whole) << fetched[i];
    EXPECT_EQ(fetched[i]["reply"]["total_size"], whole.size());
  }
  EXPECT_EQ(fetched[5]["reply"]["text"],
            "1.3.6.1.2.1.1.1.0|4x|4c696e7578207231\n1.3.6.1.2.1.1.3.0|67|4200\n");
  // The binary form comes as Base64 text.
  const std::string proto = fetched[6]["reply"]["text"];
  EXPECT_FALSE(proto.empty());
  EXPECT_EQ(
      proto.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos)
      << proto;
  // The unknown profile fails inside the stored result, not as the call's gRPC code.
  EXPECT_TRUE(fetched[7]["reply"]["error"]);
  EXPECT_EQ(fetched[7]["reply"]["reason"], "no such profile \"goroutine\"");
  EXPECT_EQ(fetched[8]["reply"]["result_chunk"], whole.substr(10));
}

TEST_F(PVXServerTest, AWalkRunsOncePerDeviceAndEndsWhenCancelled) {
  auto server = Server();
  RunningServer running(Socket(), {server.get()}, Socket());
  auto started = Ask({R"(SnmpWalkAsync={"device":"slow","oid":"1.3.6"})"});
  ASSERT_EQ(started[0]["code"], "OK") << started[0];
  const std::string id = started[0]["reply"]["id"];
  // Waiting until the fake reports the walk running keeps the next batch from racing the walk's
  // start.
  runtime::WaitFor("the walk to start", [&] { return zendor_->Walking("slow"); });

  // While the walk holds, the result returns only its id. A second walk on the same device is
  // refused because only one walk per device may run. The cancel answers OK with an empty reply,
  // and the fetch afterwards finds the cancellation error stored.
  auto replies =
      Ask({R"(GetAsyncResult={"id":")" + id + R"(","limit":10})",
           R"(SnmpWalk={"device":"slow","oid":"1.3.6"})", R"(SnmpWalkCancel={"device":"slow"})",
           R"(Fetch={"id":")" + id + R"(","limit":10})"});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0]["reply"], (nlohmann::json{{"id", id}}));
  EXPECT_EQ(replies[1]["details"], "a remote SNMP walk is already in progress");
  EXPECT_EQ(replies[2]["code"], "OK");
  EXPECT_EQ(replies[2]["reply"], nlohmann::json::object());
  EXPECT_EQ(replies[3]["reply"]["error"], true);
  EXPECT_EQ(replies[3]["reply"]["reason"], "snmp walk cancelled");
}

TEST_F(PVXServerTest, WalksAndResultsStayWithinTheirLimits) {
  // r1's walk text is 38 + 26 = 64 bytes, which is over 40, so the sync walk fails. With one
  // result slot kept ten minutes, the first InspectAsync still occupies it when the second one
  // arrives.
  auto server = Server({.max_results = 1, .max_body = 40, .keep = std::chrono::minutes(10)});
  RunningServer running(Socket(), {server.get()}, Socket());
  auto replies = Ask(
      {R"(SnmpWalk={"device":"r1","oid":"1.3.6"})", R"(InspectAsync={})", R"(InspectAsync={})"});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["details"], "snmp walk result exceeds 40 bytes");
  EXPECT_EQ(replies[1]["code"], "OK");
  EXPECT_EQ(replies[2]["details"], "too many async results pending (limit 1)");
}

}  // namespace
}  // namespace zendor::socket
