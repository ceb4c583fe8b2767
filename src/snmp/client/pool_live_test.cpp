#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "snmp/client/pool.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"

namespace zendor::snmp::client {
namespace {

using kit::runtime::Await;
using namespace std::chrono_literals;

// The names snmpbulkwalk prints for a subtree, numeric and with a leading dot;
// not the end-of-view line it prints when the agent's view ends there.
std::vector<std::string> BulkWalkNames(std::uint16_t port, const std::string& oid,
                                       const std::string& community = "public") {
  std::string command = "snmpbulkwalk -v2c -c " + community + " -On -Cr10 127.0.0.1:" +
                        std::to_string(port) + " " + oid + " 2>/dev/null";
  std::vector<std::string> names;
  FILE* out = popen(command.c_str(), "r");
  char line[4096];
  while (out != nullptr && fgets(line, sizeof line, out) != nullptr) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (std::string(line).find("No more variables left") != std::string::npos) continue;
    if (!name.empty() && name.front() == '.') names.push_back(name);
  }
  if (out != nullptr) pclose(out);
  return names;
}

struct LivePool {
  explicit LivePool(int max_oids, const std::string& community = "public",
                    snmplib::Version version = snmplib::Version::V2c,
                    const std::string& transport = "udp") {
    config::snmp_client::Config config;
    config.Version = version;
    config.Transport = transport;
    config.Host = "127.0.0.1";
    config.Port = agent.Port();
    config.Community = kit::secret::Secret(community);
    config.Timeout = 1s;
    config.Retries = 1;
    config.Workers = 2;
    config.MaxOids = max_oids;
    config.MaxRepetitions = 10;
    std::tie(ctx, cancel) = kit::runtime::WithCancel(kit::runtime::Background());
    auto made = Await(NewPool(ctx, config, creator, kit::runtime::RealClock(), nullptr, "live", ""));
    EXPECT_TRUE(made.has_value()) << made.error().Message();
    pool = *made;
  }
  ~LivePool() {
    cancel();
    if (pool) Await(pool->Stop());
  }

  snmprec::testing::SnmpdPeer agent;
  LiveSNMPClientCreator creator{kit::runtime::Runtime::Process().Blocking()};
  kit::runtime::Context ctx;
  kit::runtime::CancelFunc cancel;
  std::shared_ptr<Pool> pool;
};

TEST(PoolLiveTest, WalkEqualsSnmpbulkwalk) {
  LivePool live(10);
  for (const std::string root : {"1.3.6.1.2.1.1", "1.3.6.1.2.1.2.2"}) {
    std::vector<std::string> names;
    auto reply = Await(live.pool->Walk(OID(root), OID(root), [&names](const snmplib::Variable& pdu) {
      names.push_back(pdu.Name);
      return kit::errors::Error();
    }));
    ASSERT_FALSE(reply.Err) << reply.Err.Message();
    EXPECT_TRUE(reply.Metrics.FellBackOids.empty());
    EXPECT_FALSE(names.empty());
    EXPECT_EQ(names, BulkWalkNames(live.agent.Port(), root));
    EXPECT_EQ(reply.Metrics.OidsSeen, static_cast<double>(names.size()));
  }
}

TEST(PoolLiveTest, WalkToTheEndOfTheAgentsViewNeedsNoFallback) {
  // The agent's view ends inside the walked subtree: its last answer is an
  // endOfMibView binding that repeats the name asked for.
  LivePool live(10, "system");
  const std::string root = "1.3.6.1.2.1.1";
  std::vector<std::string> names;
  auto reply = Await(live.pool->Walk(OID(root), OID(root), [&names](const snmplib::Variable& pdu) {
    names.push_back(pdu.Name);
    return kit::errors::Error();
  }));
  ASSERT_FALSE(reply.Err) << reply.Err.Message();
  EXPECT_EQ(reply.Metrics.ErrorBeforeFallback, "");
  EXPECT_TRUE(reply.Metrics.FellBackOids.empty());
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(names, BulkWalkNames(live.agent.Port(), root, "system"));
  // 10 a request, and one more that meets the end of the view.
  EXPECT_EQ(reply.Metrics.PacketsSent - reply.Metrics.RetriesSeen,
            static_cast<double>(names.size() / 10 + 1));
}

TEST(PoolLiveTest, GetAllIsChunkedToMaxOids) {
  LivePool live(3);
  // A freshly started agent answers sysUpTime 0 during its first 10 ms, which
  // gives no collection time.
  kit::runtime::WaitFor("the agent's uptime to pass zero", [&] {
    return Await(live.pool->Get(OID("1.3.6.1.2.1.1.3.0"))).Metrics.CollectionTimesLen() > 0;
  });
  std::vector<OID> oids;
  for (int i = 1; i <= 7; ++i) oids.emplace_back("1.3.6.1.2.1.1." + std::to_string(i) + ".0");
  std::vector<std::string> names;
  auto reply = Await(live.pool->GetAll(OID("1.3.6.1.2.1.1"), oids,
                                         [&names](const snmplib::Variable& pdu) {
                                           names.push_back(pdu.Name);
                                           return kit::errors::Error();
                                         }));
  ASSERT_FALSE(reply.Err) << reply.Err.Message();
  EXPECT_EQ(reply.Metrics.NumRequests, 4);  // 2 + 2 + 2 + 1 beside sysUpTime.0
  EXPECT_EQ(reply.Metrics.PacketsSent - reply.Metrics.RetriesSeen, 4);
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(names.front(), ".1.3.6.1.2.1.1.1.0");
  // snmpd names sysUpTime.0 with its dot: every answer carries the device time.
  EXPECT_EQ(reply.Metrics.CollectionTimesLen(), 7u);
}

// An SNMPv1 agent answers a GET naming an object it lacks with noSuchName:
// the GET's other objects still come, each lacking one as noSuchObject.
TEST(PoolLiveTest, V1GetAllLeavesOutObjectsTheAgentLacks) {
  using snmplib::Asn1BER;
  for (const std::string transport : {"udp", "tcp"}) {
    SCOPED_TRACE(transport);
    LivePool live(10, "public", snmplib::Version::V1, transport);
    const std::vector<OID> oids = {OID("1.3.6.1.2.1.1.4.0"), OID("1.3.6.1.2.1.1.99.0"),
                                   OID("1.3.6.1.2.1.1.6.0"), OID("1.3.6.1.4.1.99999.1.0")};
    std::vector<snmplib::Variable> got;
    auto reply = Await(live.pool->GetAll(OID("1.3.6.1.2.1.1"), oids,
                                         [&got](const snmplib::Variable& pdu) {
                                           got.push_back(pdu);
                                           return kit::errors::Error();
                                         }));
    ASSERT_FALSE(reply.Err) << reply.Err.Message();
    EXPECT_TRUE(reply.Metrics.FellBackOids.empty());
    EXPECT_EQ(got, (std::vector<snmplib::Variable>{
                       {".1.3.6.1.2.1.1.4.0", Asn1BER::OctetString, std::string("ops")},
                       {".1.3.6.1.2.1.1.99.0", Asn1BER::NoSuchObject, {}},
                       {".1.3.6.1.2.1.1.6.0", Asn1BER::OctetString, std::string("lab")},
                       {".1.3.6.1.4.1.99999.1.0", Asn1BER::NoSuchObject, {}},
                   }));
    // The first request and one more for each object left out.
    EXPECT_EQ(reply.Metrics.NumRequests, 3);
  }
}

}  // namespace
}  // namespace zendor::snmp::client
