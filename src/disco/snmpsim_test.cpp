/*
 * Runs a full discovery scan against simulated SNMP agents on loopback addresses and checks what
 * the scanner reports and what it stores. The fixture starts one simulator per address on a shared
 * free port. It also writes a directory file naming one device as already known, and waits until
 * each agent answers. Settings() offers two credential sets in order, so an address that answers
 * only the second set shows the fallback for each address. The test scans once, drains both queues
 * and reads back the stored file, then scans again with fresh settings.
 */
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "config/scan/configs.h"
#include "disco/poller.h"
#include "disco/scanner.h"
#include "disco/testing/credential_sets.h"
#include "disco/testing/queues.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/snmp/client.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"

namespace zendor::disco {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
using snmp::snmprec::testing::SnmpsimPeer;
using snmp::snmprec::testing::TempDir;

// An snmprec line, OID|tag|value, answering sysObjectID.0; every agent carries it, so each found
// device is expected to report this same value.
constexpr char kSysObjectID[] = "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.8072.3.2.10\n";

std::string Agent(const std::string& name) {
  // Adds sysName.0 after sysObjectID.0; the scanner names the device by it, so Agent("core-a")
  // yields a device named core-a.
  return kSysObjectID + std::string("1.3.6.1.2.1.1.5.0|4|") + name + "\n";
}

// Agents on loopback addresses of one port, each answering one community.
class ScannerWithSnmpsimTest : public testing::Test {
 protected:
  void SetUp() override {
    // All agents share this one port and differ only by loopback address, so every credential set
    // uses the same Port.
    port_ = snmplib::testing::FreeAgentPort();
    Serve("127.0.0.2", "alpha", Agent("core-a"));
    Serve("127.0.0.3", "beta", Agent("edge-b"));
    // No sysName.0: noSuchObject is no answer.
    Serve("127.0.0.4", "alpha", kSysObjectID);
    // Known from the directory, so never probed.
    Serve("127.0.0.5", "alpha", Agent("known-e"));
    persist_.Write("lab.yml",
                   "version: 1\nmetadata: {name: lab, kind: devices}\n"
                   "devices: {known-e: {host: 127.0.0.5, group: core}}\n");
    // Every simulator must answer before a scan starts, or a slow start would look like an
    // unresponsive address.
    for (const auto& [address, community] : served_) WaitUntilAnswering(address, community);
  }

  DiscoverySettings Settings() {
    std::vector<config::Snmp> sets;
    for (const std::string community : {"alpha", "beta"}) {
      config::Snmp set = CommunitySet(community);
      set.Port = port_;
      set.Timeout = 300ms;
      set.Retries = 0;
      // The names differ from the communities, so the test can tell which set a found device kept.
      set.CredentialName = community == "alpha" ? "first" : "second";
      sets.push_back(set);
    }
    return NewDiscoverySettings(runtime::Runtime::Process().Blocking(), persist_.Path(), 0s, 4,
                                std::make_shared<CredentialSets>(std::move(sets)));
  }

  static config::Cluster Lab() {
    config::Cluster cluster;
    cluster.Name = "lab";
    cluster.Group = "core";
    cluster.Range = {config::ParseAddressPrefix("127.0.0.0/29").value()};
    cluster.Exclude = {config::ParseAddressPrefix("127.0.0.0/32").value(),
                       config::ParseAddressPrefix("127.0.0.6/31").value()};
    return cluster;
  }

  TempDir persist_;

 private:
  void Serve(const std::string& address, const std::string& community,
             const std::string& recording) {
    auto data = std::make_unique<TempDir>();
    // The file is named after the community, and the agent answers only requests carrying that
    // community.
    data->Write(community + ".snmprec", recording);
    agents_.push_back(std::make_unique<SnmpsimPeer>(data->Path(), address, port_));
    // Each directory lives in data_ as long as its peer; data_ is declared before agents_, so the
    // peers are destroyed first.
    data_.push_back(std::move(data));
    served_.emplace_back(address, community);
  }

  // The simulator takes a moment to listen.
  void WaitUntilAnswering(const std::string& address, const std::string& community) {
    snmplib::Client client(runtime::Runtime::Process().Blocking(), runtime::Background());
    client.Target = address;
    client.Port = port_;
    client.Community = community;
    client.Timeout = 200ms;
    client.Retries = 0;
    ASSERT_FALSE(runtime::Await(client.Connect()));
    runtime::WaitFor("the agent at " + address + " to answer", [&] {
      return runtime::Await(client.Get({"1.3.6.1.2.1.1.2.0"})).has_value();
    });
  }

  std::uint16_t port_ = 0;
  std::vector<std::unique_ptr<TempDir>> data_;
  std::vector<std::unique_ptr<SnmpsimPeer>> agents_;
  std::vector<std::pair<std::string, std::string>> served_;
};

TEST_F(ScannerWithSnmpsimTest, FindsEachDeviceOnceWithTheCredentialsItAnswersAndRemembersIt) {
  DiscoverySettings settings = Settings();
  auto scanner = ClustersToScanners({std::make_shared<const config::Cluster>(Lab())}, settings);
  runtime::Await(
      scanner[0]->Start(runtime::Background(),
                        std::make_shared<Poller>(runtime::Runtime::Process().Blocking())),
      "the scan");

  auto found = DrainFound(settings.Discovered);
  // Only .2 and .3 give new devices: .1 never answers, .4 lacks sysName.0, and .5 is already in
  // the directory.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->Name, "core-a");
  EXPECT_EQ(found[0]->Host, "127.0.0.2");
  EXPECT_EQ(found[0]->Config.Snmp->CredentialName, "first");
  EXPECT_EQ(found[1]->Name, "edge-b");
  EXPECT_EQ(found[1]->Host, "127.0.0.3");
  EXPECT_EQ(found[1]->Config.Snmp->CredentialName, "second");
  // Reaching beta means the pass with alpha failed and the worker moved on to the second set.
  EXPECT_EQ(found[1]->Config.Snmp->Community->Value(), "beta");
  for (const auto& device : found) {
    EXPECT_EQ(device->Group, "core");
    EXPECT_EQ(device->SysObjectId, "1.3.6.1.4.1.8072.3.2.10");
  }
  // .5 appears in neither queue, since a device known from the directory is not probed.
  EXPECT_EQ(DrainUndiscovered(settings.Undiscovered),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.4"}));

  auto configs = config::Scan({persist_.Path()});
  ASSERT_TRUE(configs) << configs.error().Message();
  std::vector<std::string> stored;
  for (const auto& entry : configs->Devices["lab"]) {
    stored.push_back(entry->Name + "@" + entry->Host + " " + entry->Group);
  }
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"core-a@127.0.0.2 core", "edge-b@127.0.0.3 core",
                                              "known-e@127.0.0.5 core"}));

  // A restarted scanner loads the file and probes none of its devices again.
  DiscoverySettings restarted = Settings();
  Scanner again(Lab(), restarted);
  runtime::Await(again.Start(runtime::Background(),
                             std::make_shared<Poller>(runtime::Runtime::Process().Blocking())),
                 "the rescan");
  // With all three names now on file, the rescan finds nothing new, yet .1 and .4 are still
  // reported undiscovered.
  EXPECT_FALSE(restarted.Discovered.TryReceive().has_value());
  EXPECT_EQ(DrainUndiscovered(restarted.Undiscovered),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.4"}));
}

}  // namespace
}  // namespace zendor::disco
