/*
 * Integration tests that run a real snmpd through SnmpdPeer and check the Client against
 * net-snmp's command-line tools, called through peer_->Tool. Both sides are printed in the tools'
 * -On -Oq -Ot format, and the .1.3.6.1.2.1.1.3.0 line is dropped from both before comparing. One
 * agent is shared by the Snmpd fixture for the whole suite, with the users in kUsers. The tests
 * cover UDP and TCP over IPv4 and IPv6 loopback, every SNMP version, every auth and priv protocol
 * pair, agent reports, community changes and engine rediscovery after the agent is replaced.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/snmp/client.h"
#include "lib/snmp/client_reply.h"
#include "lib/snmp/message.h"
#include "lib/snmp/pdu_view.h"
#include "lib/snmp/testing/snmpd_peer.h"

namespace snmplib {
namespace {

using namespace std::chrono_literals;
using testing::PeerUser;
using testing::SnmpdPeer;

// Each entry is a user name, an auth protocol and a priv protocol, spelled as the net-snmp tools
// expect. An empty auth means noAuthNoPriv, and an empty priv means authNoPriv. The peer creates
// these users with the shared test passphrases.
const std::vector<PeerUser> kUsers = {
    {"noauth", "", ""},
    {"md5", "MD5", ""},
    {"sha", "SHA", ""},
    {"sha224", "SHA-224", ""},
    {"sha256", "SHA-256", ""},
    {"sha384", "SHA-384", ""},
    {"sha512", "SHA-512", ""},
    {"md5des", "MD5", "DES"},
    {"shaaes", "SHA", "AES"},
    {"md5aes192", "MD5", "AES192"},
    {"shaaes256", "SHA", "AES256"},
    {"sha224aes192c", "SHA-224", "AES192C"},
    {"md5aes256c", "MD5", "AES256C"},
    {"sha512aes256", "SHA-512", "AES256"},
    {"sha256des", "SHA-256", "DES"},
};

// Maps the tool spelling to the client's enum; map::at throws std::out_of_range for a spelling
// that is not listed.
AuthProtocol AuthOf(const std::string& word) {
  static const std::map<std::string, AuthProtocol> kMap = {
      {"", AuthProtocol::NoAuth},        {"MD5", AuthProtocol::MD5},
      {"SHA", AuthProtocol::SHA},        {"SHA-224", AuthProtocol::SHA224},
      {"SHA-256", AuthProtocol::SHA256}, {"SHA-384", AuthProtocol::SHA384},
      {"SHA-512", AuthProtocol::SHA512}};
  return kMap.at(word);
}

PrivProtocol PrivOf(const std::string& word) {
  static const std::map<std::string, PrivProtocol> kMap = {
      {"", PrivProtocol::NoPriv},          {"DES", PrivProtocol::DES},
      {"AES", PrivProtocol::AES},          {"AES192", PrivProtocol::AES192},
      {"AES256", PrivProtocol::AES256},    {"AES192C", PrivProtocol::AES192C},
      {"AES256C", PrivProtocol::AES256C}};
  return kMap.at(word);
}

// How net-snmp's tools print a variable with -On -Oq -Ot.
std::string ToolText(const Variable& v) {
  // Types without a case print "?", so a comparison would fail if the agent returned one of them.
  std::string value;
  switch (v.Type) {
    case Asn1BER::OctetString: value = "\"" + std::get<std::string>(v.Value) + "\""; break;
    case Asn1BER::ObjectIdentifier:
    case Asn1BER::IPAddress: value = std::get<std::string>(v.Value); break;
    case Asn1BER::Integer: value = std::to_string(std::get<std::int64_t>(v.Value)); break;
    case Asn1BER::Counter32:
    case Asn1BER::Gauge32:
    case Asn1BER::TimeTicks: value = std::to_string(std::get<std::uint32_t>(v.Value)); break;
    case Asn1BER::Counter64: value = std::to_string(std::get<std::uint64_t>(v.Value)); break;
    case Asn1BER::NoSuchObject: value = "No Such Object available on this agent at this OID"; break;
    case Asn1BER::EndOfMibView: value = "No more variables left in this MIB View (It is past the end of the MIB tree)"; break;
    default: value = "?";
  }
  return v.Name + " " + value;
}

std::vector<std::string> ToolLines(const std::vector<Variable>& vars) {
  std::vector<std::string> out;
  for (const Variable& v : vars) {
    // Drops the same name that WithoutUptime removes from tool output, so the two line lists can
    // be compared directly.
    if (v.Name != ".1.3.6.1.2.1.1.3.0") out.push_back(ToolText(v));
  }
  return out;
}

std::vector<std::string> WithoutUptime(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& l) { return l.starts_with(".1.3.6.1.2.1.1.3.0 "); });
  return lines;
}

class Snmpd : public ::testing::Test {
 protected:
  // The agent is created once per suite and shared by every TEST_F in it. SetUp fails each test
  // early if the agent did not start.
  static void SetUpTestSuite() { peer_ = new SnmpdPeer(kUsers); }
  static void TearDownTestSuite() { delete peer_; }
  void SetUp() override { ASSERT_TRUE(peer_->Running()) << "snmpd did not start"; }

  std::unique_ptr<Client> Connected(const std::string& transport, const std::string& host,
                                    Version version) {
    auto client =
        std::make_unique<Client>(runtime::Runtime::Process().Blocking(), runtime::Background());
    client->Target = host;
    client->Port = peer_->Port();
    client->Transport = transport;
    client->Version = version;
    client->Community = "public";
    client->Timeout = 2s;
    client->Retries = 1;
    EXPECT_FALSE(runtime::Await(client->Connect()));
    return client;
  }

  std::unique_ptr<Client> ConnectedUser(const PeerUser& user, const std::string& transport = "udp",
                                        const std::string& host = "127.0.0.1") {
    auto client =
        std::make_unique<Client>(runtime::Runtime::Process().Blocking(), runtime::Background());
    client->Target = host;
    client->Port = peer_->Port();
    client->Transport = transport;
    client->Version = Version::V3;
    client->Timeout = 2s;
    client->Retries = 1;
    client->SecurityParameters = {user.name, AuthOf(user.auth), testing::kPeerAuthPass,
                                  PrivOf(user.priv), testing::kPeerPrivPass};
    // The priv flag is only set together with auth. For example, shaaes gives kFlagAuth |
    // kFlagPriv, and noauth gives 0.
    client->MsgFlags = user.auth.empty() ? 0 : user.priv.empty() ? kFlagAuth : kFlagAuth | kFlagPriv;
    EXPECT_FALSE(runtime::Await(client->Connect()));
    return client;
  }

  // net-snmp's tool options for the same agent and user.
  std::string ToolTarget(const std::string& transport, const std::string& host) const {
    // A ':' marks an IPv6 literal, which is bracketed and given the "6" transport suffix. For
    // example, udp with ::1 becomes "udp6:[::1]:port".
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::string t = host.find(':') != std::string::npos ? transport + "6" : transport;
    return t + ":" + h + ":" + std::to_string(peer_->Port());
  }
  static std::string ToolUser(const PeerUser& u) {
    // The security level follows from which protocols are set, matching the flags chosen in
    // ConnectedUser.
    std::string args = "-v3 -u " + u.name + " -l " +
                       (u.auth.empty() ? "noAuthNoPriv" : u.priv.empty() ? "authNoPriv" : "authPriv");
    if (!u.auth.empty()) args += " -a " + u.auth + " -A " + testing::kPeerAuthPass;
    if (!u.priv.empty()) args += " -x " + u.priv + " -X " + testing::kPeerPrivPass;
    return args;
  }

  // The copy-free bulk walk, its bindings turned into variables.
  static std::vector<Variable> ViewWalk(Client& client, const std::string& root) {
    std::vector<Variable> out;
    // Each Binding is converted inside the callback, because it points into the packet's bytes.
    auto err = runtime::Await(client.BulkWalkView(root, [&](const Binding& b) {
      out.push_back(ToVariable(b));
      return errors::Error{};
    }));
    EXPECT_FALSE(err) << err.Message();
    return out;
  }

  static SnmpdPeer* peer_;
};

SnmpdPeer* Snmpd::peer_ = nullptr;

// Runs each transport over IPv4 and IPv6 loopback and compares three paths with the tools: a v2c
// bulk walk (both owning and view-based), a v1 walk and a v3 bulk walk as kUsers[10].
TEST_F(Snmpd, WalksMatchNetSnmpOverEveryTransport) {
  for (const char* transport : {"udp", "tcp"}) {
    for (const char* host : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(std::string(transport) + " " + host);
      std::string target = ToolTarget(transport, host);
      auto bulk_expected = WithoutUptime(
          peer_->Tool("snmpbulkwalk -v2c -c public -On -Oq -Ot " + target + " .1.3.6.1.2.1.1"));
      // With more than 10 lines and MaxRepetitions set to 7, the bulk walk needs at least two
      // requests, so continuing from the last returned name is exercised.
      ASSERT_GT(bulk_expected.size(), 10u);
      auto client = Connected(transport, host, Version::V2c);
      client->MaxRepetitions = 7;
      auto bulk = runtime::Await(client->BulkWalkAll(".1.3.6.1.2.1.1"));
      ASSERT_TRUE(bulk) << bulk.error().Message();
      EXPECT_EQ(ToolLines(*bulk), bulk_expected);
      EXPECT_EQ(ToolLines(ViewWalk(*client, ".1.3.6.1.2.1.1")), bulk_expected);

      auto v1 = Connected(transport, host, Version::V1);
      // The root is given without a leading dot, while the tool is given one; the outputs must
      // still match.
      auto walk = runtime::Await(v1->WalkAll("1.3.6.1.2.1.1.9"));
      ASSERT_TRUE(walk) << walk.error().Message();
      EXPECT_EQ(ToolLines(*walk),
                peer_->Tool("snmpwalk -v1 -c public -On -Oq -Ot " + target + " .1.3.6.1.2.1.1.9"));

      auto v3 = ConnectedUser(kUsers[10], transport, host);
      auto secure = runtime::Await(v3->BulkWalkAll("1.3.6.1.2.1.1.9"));
      ASSERT_TRUE(secure) << secure.error().Message();
      EXPECT_EQ(ToolLines(*secure), peer_->Tool("snmpbulkwalk " + ToolUser(kUsers[10]) +
                                                " -On -Oq -Ot " + target + " .1.3.6.1.2.1.1.9"));
      // The view-based walk must produce exactly the variables the owning walk did, not just the
      // same printed lines.
      EXPECT_EQ(ViewWalk(*v3, "1.3.6.1.2.1.1.9"), *secure);
    }
  }
}

TEST_F(Snmpd, GetGetNextAndGetBulkMatchNetSnmp) {
  auto client = Connected("udp", "127.0.0.1", Version::V2c);
  std::string target = ToolTarget("udp", "127.0.0.1");
  std::vector<std::string> names = {".1.3.6.1.2.1.1.4.0", ".1.3.6.1.2.1.1.6.0",
                                    ".1.3.6.1.2.1.1.99.0"};
  auto got = runtime::Await(client->Get(names));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(ToolLines(got->Variables),
            peer_->Tool("snmpget -v2c -c public -On -Oq -Ot " + target +
                        " .1.3.6.1.2.1.1.4.0 .1.3.6.1.2.1.1.6.0 .1.3.6.1.2.1.1.99.0"));
  auto next = runtime::Await(client->GetNext({".1.3.6.1.2.1.1.4.0", ".1.3.6.1.2.1.1.9.1.2"}));
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(ToolLines(next->Variables),
            peer_->Tool("snmpgetnext -v2c -c public -On -Oq -Ot " + target +
                        " .1.3.6.1.2.1.1.4.0 .1.3.6.1.2.1.1.9.1.2"));
  // The client's non-repeaters 1 and max-repetitions 4 correspond to the tool's -Cn1 and -Cr4.
  auto bulk = runtime::Await(client->GetBulk({".1.3.6.1.2.1.1.4", ".1.3.6.1.2.1.1.9.1.3"}, 1, 4));
  ASSERT_TRUE(bulk) << bulk.error().Message();
  EXPECT_EQ(ToolLines(bulk->Variables),
            peer_->Tool("snmpbulkget -v2c -c public -On -Oq -Ot -Cn1 -Cr4 " + target +
                        " .1.3.6.1.2.1.1.4 .1.3.6.1.2.1.1.9.1.3"));
  Client::Reply reply;
  // GetBulkInto fills a caller-owned Reply, whose Message.Pdu is a PduView; it must convert to the
  // same variables as GetBulk.
  auto in_place = runtime::Await(
      client->GetBulkInto({".1.3.6.1.2.1.1.4", ".1.3.6.1.2.1.1.9.1.3"}, 1, 4, reply));
  ASSERT_FALSE(in_place) << in_place.Message();
  EXPECT_EQ(ToPdu(reply.Message.Pdu).Variables, bulk->Variables);
  // Refilled over answers with fewer and with more variables of other types.
  for (std::size_t extra : {0, 6}) {
    // Starts from the two-variable GetNext answer and appends 0 or 6 copies of bulk variables,
    // cycling through the last five. Reversing the list makes types differ by index, so AssignPdu
    // must overwrite every slot, shrinking to fit in one case and growing in the other.
    Pdu refilled = *next;
    for (std::size_t i = 0; i < extra; ++i) {
      refilled.Variables.push_back(bulk->Variables[bulk->Variables.size() - 1 - i % 5]);
    }
    std::reverse(refilled.Variables.begin(), refilled.Variables.end());
    AssignPdu(reply.Message.Pdu, refilled);
    EXPECT_EQ(refilled.Variables, bulk->Variables);
  }
}

TEST_F(Snmpd, EverySecurityLevelAndProtocolAnswers) {
  // Every user in kUsers is tried, which covers each security level and each protocol in the list.
  for (const PeerUser& user : kUsers) {
    SCOPED_TRACE(user.name);
    auto client = ConnectedUser(user);
    auto got = runtime::Await(client->Get({".1.3.6.1.2.1.1.4.0", ".1.3.6.1.2.1.1.6.0"}));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(ToolLines(got->Variables),
              (std::vector<std::string>{".1.3.6.1.2.1.1.4.0 \"ops\"", ".1.3.6.1.2.1.1.6.0 \"lab\""}));
    // A second request reuses the discovered engine and time.
    auto again = runtime::Await(client->BulkWalkAll(".1.3.6.1.2.1.1.9.1.3"));
    ASSERT_TRUE(again) << again.error().Message();
    // Only the count is compared, against a v2c tool walk of the same subtree, because both are
    // answered by the same agent.
    EXPECT_EQ(again->size(), peer_->Tool("snmpbulkwalk -v2c -c public -On -Oq " +
                                         ToolTarget("udp", "127.0.0.1") + " .1.3.6.1.2.1.1.9.1.3")
                                 .size());
  }
}

TEST_F(Snmpd, AgentReportsEndRequestsWithTheirName) {
  // kUsers[8] is a SHA/AES user. Its passphrase is changed after connecting, so the agent's report
  // about the wrong digest should come back as an error that names the counter.
  PeerUser wrong_password = kUsers[8];
  auto client = ConnectedUser(wrong_password);
  client->SecurityParameters.AuthenticationPassphrase = "not-the-password";
  auto got = runtime::Await(client->Get({".1.3.6.1.2.1.1.4.0"}));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("usmStatsWrongDigests"), std::string::npos)
      << got.error().Message();

  // A user the agent does not know gets a report naming usmStatsUnknownUserNames.
  auto unknown = ConnectedUser({"nobody", "SHA", "AES"});
  got = runtime::Await(unknown->Get({".1.3.6.1.2.1.1.4.0"}));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("usmStatsUnknownUserNames"), std::string::npos)
      << got.error().Message();
}

TEST_F(Snmpd, CommunityChangesApplyToLaterRequests) {
  auto client = Connected("udp", "127.0.0.1", Version::V2c);
  // With a wrong community the agent does not answer, so a 200ms timeout and no retries keep the
  // failure fast and the message exact.
  client->Timeout = 200ms;
  client->Retries = 0;
  client->Community = "not-public";
  auto refused = runtime::Await(client->WalkAll(".1.3.6.1.2.1.1.9"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "request timeout (after 0 retries)");
  // The community is changed on the same connected client, and the next request uses it without
  // reconnecting.
  client->Community = "public";
  auto walked = runtime::Await(client->WalkAll(".1.3.6.1.2.1.1.9"));
  ASSERT_TRUE(walked) << walked.error().Message();
  EXPECT_FALSE(walked->empty());
}

// An agent replaced in place: another engine id, the same persistent state
// (boots carry over) and now the user. The client that was refused learnt the
// old engine and must find the new one by itself.
TEST(SnmpdReplaced, TheSameClientRediscoversTheNewEngine) {
  const PeerUser late{"u_late", "SHA", "AES"};
  // The agent starts with only "ops" and engine "engine-a", so the client's first request is
  // refused as coming from an unknown user.
  SnmpdPeer peer({{"ops", "SHA", ""}}, 0, "engine-a");
  ASSERT_TRUE(peer.Running()) << "snmpd did not start";
  Client client(runtime::Runtime::Process().Blocking(), runtime::Background());
  client.Target = "127.0.0.1";
  client.Port = peer.Port();
  client.Version = Version::V3;
  client.Timeout = 2s;
  client.Retries = 1;
  client.SecurityParameters = {late.name, AuthOf(late.auth), testing::kPeerAuthPass,
                               PrivOf(late.priv), testing::kPeerPrivPass};
  client.MsgFlags = kFlagAuth | kFlagPriv;
  ASSERT_FALSE(runtime::Await(client.Connect()));
  auto refused = runtime::Await(client.Get({".1.3.6.1.2.1.1.2.0"}));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("usmStatsUnknownUserNames"), std::string::npos)
      << refused.error().Message();

  // The agent restarts with the late user added and engine "engine-b". The same client, with no
  // new Connect, must then succeed.
  ASSERT_TRUE(peer.Restart({{"ops", "SHA", ""}, late}, "engine-b")) << "snmpd did not restart";
  auto got = runtime::Await(client.Get({".1.3.6.1.2.1.1.2.0"}));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->Variables.size(), 1u);
  EXPECT_EQ(got->Variables[0].Type, Asn1BER::ObjectIdentifier);
}

}  // namespace
}  // namespace snmplib
