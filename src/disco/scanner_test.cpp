/*
 * Tests Scanner end to end. FakeAgents is a Prober that answers from a table keyed by address and
 * community, and one test uses the real Poller against a silent fake SNMP agent. Single scans run
 * to completion through runtime::Await. Interval scans are driven by a ManualClock and observed by
 * draining the shared queues. Saved state is read back through config::Scan on the persist
 * directory.
 */
#include "disco/scanner.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "config/scan/configs.h"
#include "config/testing/temp_dir.h"
#include "disco/poller.h"
#include "disco/testing/credential_sets.h"
#include "disco/testing/queues.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/snmp/testing/fake_agent.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"

namespace zendor::disco {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;

// Agents by address and community; records each probe as "address/community".
class FakeAgents : public Prober {
 public:
  // Answers are written only before a scan starts, so Poll reads answers_ without the lock.
  void Answer(const std::string& address, const std::string& community, const std::string& name) {
    answers_[{address, community}] = name;
  }
  // The first probe of address waits for Release or the end of its context.
  void Hold(const std::string& address) { held_ = address; }
  // TrySend on a one-slot channel: a second Release before the held probe takes the first has no
  // further effect.
  void Release() { gate_.TrySend(true); }

  runtime::Task<std::optional<Result>> Poll(runtime::Context ctx,
                                            const config::Device& device) override {
    // The community of the credential set being tried is taken from the device as configured, so
    // each probe records which set was used.
    std::string community = device.Config.Snmp->Community->Value();
    {
      std::lock_guard lock(mu_);
      probes_.push_back(device.Host + "/" + community);
    }
    // exchange(true) lets only the first probe of the held address wait. Later probes, with the
    // next set or in a later scan, pass straight through.
    if (device.Host == held_ && !holding_.exchange(true)) {
      auto open = gate_.Receive(ctx);
      // The receive's result is ignored, so a probe released by the context ending still goes on
      // to the answer lookup.
      co_await std::move(open);
    }
    auto answer = answers_.find({device.Host, community});
    if (answer == answers_.end()) co_return std::nullopt;
    // Every answering agent reports the same OID, which the tests check as SysObjectId.
    co_return Result{answer->second, snmp::OID("1.3.6.1.4.1.8072.3.2.10")};
  }

  std::vector<std::string> Probes() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> probes = probes_;
    // Workers probe concurrently, so the list is sorted to make the comparisons independent of
    // scheduling.
    std::sort(probes.begin(), probes.end());
    return probes;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::string> answers_;
  std::string held_;
  std::atomic<bool> holding_ = false;
  runtime::Channel<bool> gate_{1};
  mutable std::mutex mu_;
  std::vector<std::string> probes_;
};

// Every test cluster is named "lab" with group "core". Bad prefix text throws through value().
config::Cluster Cluster(const std::vector<std::string>& ranges,
                        const std::vector<std::string>& excludes = {}) {
  config::Cluster cluster;
  cluster.Name = "lab";
  cluster.Group = "core";
  for (const auto& range : ranges) cluster.Range.push_back(config::ParseAddressPrefix(range).value());
  for (const auto& exclude : excludes) {
    cluster.Exclude.push_back(config::ParseAddressPrefix(exclude).value());
  }
  return cluster;
}

// Two credential sets, alpha then beta, in that order. An address that answers only beta is probed
// with alpha first.
DiscoverySettings Settings(std::string persist, int workers,
                           std::chrono::nanoseconds interval = 0s) {
  return NewDiscoverySettings(runtime::Runtime::Process().Blocking(), std::move(persist), interval,
                              workers,
                              std::make_shared<CredentialSets>(std::vector<config::Snmp>{
                                  CommunitySet("alpha"), CommunitySet("beta")}));
}

// "name@host/credential" of each found device waiting in the queue now.
std::vector<std::string> Found(const DiscoveredQueue& queue) {
  std::vector<std::string> found;
  for (const auto& device : DrainFound(queue)) {
    found.push_back(device->Name + "@" + device->Host + "/" + device->Config.Snmp->CredentialName);
  }
  return found;
}

std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(ScannerTest, OneScanProbesWhatIsNeitherExcludedNorKnownWithEachCredentialSet) {
  config::TempDir dir;
  dir.Write({{"lab.yml",
              "version: 1\nmetadata: {name: lab, kind: devices}\n"
              "devices: {old-b: {host: 192.0.2.2, group: core}}\n"}});
  auto agents = std::make_shared<FakeAgents>();
  agents->Answer("192.0.2.0", "beta", "core-a");
  agents->Answer("192.0.2.1", "alpha", "core-b");
  agents->Answer("192.0.2.2", "alpha", "old-b");
  agents->Answer("192.0.2.3", "alpha", "old-b");
  agents->Answer("192.0.2.6", "alpha", "excluded");
  // Three workers, so the probes run concurrently, and the probe list is compared sorted.
  DiscoverySettings settings = Settings(dir.path().string(), 3);
  auto scanners = ClustersToScanners(
      {std::make_shared<const config::Cluster>(Cluster({"192.0.2.0/29"}, {"192.0.2.6/31"}))},
      settings);
  ASSERT_EQ(scanners.size(), 1u);
  Scanner& scanner = *scanners[0];
  EXPECT_EQ(scanner.ClusterName(), "lab");

  runtime::Await(scanner.Start(runtime::Background(), agents), "the one scan");

  auto found = DrainFound(scanner.Discovered());
  ASSERT_EQ(found.size(), 2u);
  // Found with the settings of the set that answered.
  EXPECT_EQ(found[0]->Name, "core-a");
  EXPECT_EQ(found[0]->Host, "192.0.2.0");
  EXPECT_EQ(found[0]->Config.Snmp->CredentialName, "beta");
  EXPECT_EQ(found[1]->Name, "core-b");
  EXPECT_EQ(found[1]->Config.Snmp->CredentialName, "alpha");
  for (const auto& device : found) {
    EXPECT_EQ(device->Group, "core");
    EXPECT_EQ(device->SysObjectId, "1.3.6.1.4.1.8072.3.2.10");
    EXPECT_TRUE(device->Configured);
  }
  // .3 answers with a name from the directory; .4 and .5 do not answer.
  EXPECT_EQ(DrainUndiscovered(scanner.Undiscovered()),
            (std::vector<std::string>{"192.0.2.3", "192.0.2.4", "192.0.2.5"}));
  // Every address starts again at the first set; the known host and the
  // excluded ones are never probed.
  EXPECT_EQ(agents->Probes(),
            (std::vector<std::string>{"192.0.2.0/alpha", "192.0.2.0/beta", "192.0.2.1/alpha",
                                      "192.0.2.3/alpha", "192.0.2.4/alpha", "192.0.2.4/beta",
                                      "192.0.2.5/alpha", "192.0.2.5/beta"}));

  auto configs = config::Scan({dir.path().string()});
  ASSERT_TRUE(configs) << configs.error().Message();
  std::vector<std::string> stored;
  for (const auto& entry : configs->Devices["lab"]) stored.push_back(entry->Name + "@" + entry->Host);
  // The file keeps old-b from the load and adds the two devices found. Sorting ignores the order
  // in which the workers recorded them.
  EXPECT_EQ(Sorted(stored),
            (std::vector<std::string>{"core-a@192.0.2.0", "core-b@192.0.2.1", "old-b@192.0.2.2"}));
}

// The six ranges hold 1 + 2 + 4 + 8 + 4 + 1 = 20 addresses, all answering the name "same". Only
// one is recorded and the other 19 go to Undiscovered. With one worker the walk order makes .1 the
// winner, while with eight workers any address may win.
TEST(ScannerTest, ANameAnsweredTwiceIsFoundOnce) {
  for (int workers : {1, 8}) {
    auto agents = std::make_shared<FakeAgents>();
    for (int i = 1; i <= 20; ++i) agents->Answer("192.0.2." + std::to_string(i), "alpha", "same");
    Scanner scanner(Cluster({"192.0.2.1/32", "192.0.2.2/31", "192.0.2.4/30", "192.0.2.8/29",
                             "192.0.2.16/30", "192.0.2.20/32"}),
                    Settings("", workers));
    runtime::Await(scanner.Start(runtime::Background(), agents), "the one scan");
    std::vector<std::string> found = Found(scanner.Discovered());
    ASSERT_EQ(found.size(), 1u) << workers << " workers";
    if (workers == 1) {
      EXPECT_EQ(found[0], "same@192.0.2.1/alpha");
    }
    EXPECT_EQ(DrainUndiscovered(scanner.Undiscovered()).size(), 19u) << workers << " workers";
  }
}

// Zero workers requested is raised to one, so both addresses of the /31 are still probed.
TEST(ScannerTest, NoWorkersStillProbesWithOne) {
  auto agents = std::make_shared<FakeAgents>();
  agents->Answer("192.0.2.0", "alpha", "core-a");
  Scanner scanner(Cluster({"192.0.2.0/31"}), Settings("", 0));
  runtime::Await(scanner.Start(runtime::Background(), agents), "the one scan");
  EXPECT_EQ(Found(scanner.Discovered()), std::vector<std::string>{"core-a@192.0.2.0/alpha"});
  EXPECT_EQ(DrainUndiscovered(scanner.Undiscovered()), std::vector<std::string>{"192.0.2.1"});
}

// The test expects the empty, 256-character and escape-sequence names to be passed over and
// reported on Undiscovered like silent addresses, while core-d is found.
TEST(ScannerTest, ANameThatCannotIdentifyADeviceIsNotFound) {
  auto agents = std::make_shared<FakeAgents>();
  agents->Answer("192.0.2.0", "alpha", "");
  agents->Answer("192.0.2.1", "alpha", std::string(256, 'n'));
  agents->Answer("192.0.2.2", "alpha", "core\x1b[2J");
  agents->Answer("192.0.2.3", "alpha", "core-d");
  Scanner scanner(Cluster({"192.0.2.0/30"}), Settings("", 1));
  runtime::Await(scanner.Start(runtime::Background(), agents), "the one scan");
  EXPECT_EQ(Found(scanner.Discovered()), std::vector<std::string>{"core-d@192.0.2.3/alpha"});
  EXPECT_EQ(DrainUndiscovered(scanner.Undiscovered()),
            (std::vector<std::string>{"192.0.2.0", "192.0.2.1", "192.0.2.2"}));
}

// For example, /30 holds 4 addresses, and /32 plus /31 hold 3. /8 and the IPv6 /32 exceed the cap.
// 3 requested over a /16 stays 3, and 0 is raised to 1.
TEST(ScannerTest, WorkersAreBoundedByTheAddressesAndAFixedCap) {
  const struct {
    int requested;
    std::vector<std::string> ranges;
    int started;
  } cases[] = {
      {200000, {"192.0.2.0/30"}, 4},
      {200000, {"192.0.2.0/32", "198.51.100.0/31"}, 3},
      {200000, {"10.0.0.0/8"}, kMaxScanWorkers},
      {200000, {"2001:db8::/32"}, kMaxScanWorkers},
      {3, {"10.0.0.0/16"}, 3},
      {0, {"10.0.0.0/16"}, 1},
  };
  for (const auto& c : cases) {
    Scanner scanner(Cluster(c.ranges), Settings("", c.requested));
    EXPECT_EQ(scanner.Workers(), c.started) << c.requested << " over " << c.ranges[0];
  }
}

// The scan's start and end are logged at info with its counts.
TEST(ScannerTest, AMissingDirectoryIsReportedAndTheScanGoesOn) {
  // Log entries are captured as JSON lines so the error and info messages can be checked by their
  // fields.
  auto log = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(log);
  config::TempDir dir;
  auto agents = std::make_shared<FakeAgents>();
  agents->Answer("192.0.2.0", "alpha", "core-a");
  // The missing directory makes Load fail before the walk and Save fail after it. Both are logged,
  // and the device is still found in between.
  Scanner scanner(Cluster({"192.0.2.0/31"}), Settings((dir.path() / "missing").string(), 1));
  runtime::Await(scanner.Start(runtime::Background(), agents), "the one scan");
  EXPECT_EQ(Found(scanner.Discovered()), std::vector<std::string>{"core-a@192.0.2.0/alpha"});
  std::vector<std::string> errors;
  std::vector<nlohmann::json> infos;
  for (const std::string& entry : log->Entries()) {
    auto line = nlohmann::json::parse(entry);
    if (line["l"] == "error") errors.push_back(line["m"]);
    if (line["l"] == "info") infos.push_back(line);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"load failed", "save failed"}));
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0]["m"], "discovery scan started");
  EXPECT_EQ(infos[0]["cluster"], "lab");
  EXPECT_EQ(infos[1]["m"], "discovery scan ended");
  // Both addresses of the /31 are queued, core-a is found, and .1 is counted as unused.
  EXPECT_EQ(infos[1]["addresses"], 2);
  EXPECT_EQ(infos[1]["found"], 1);
  EXPECT_EQ(infos[1]["unused"], 1);
  EXPECT_EQ(infos[1]["errors"], 2);
  // The cancelled flag appears in the captured line as the string "false".
  EXPECT_EQ(infos[1]["cancelled"], "false");
  logger::SetUpProcessLogger(logger::StderrWriter());
}

TEST(ScannerTest, RescansEveryIntervalAndProbesFoundDevicesNoMore) {
  runtime::ManualClock clock;
  auto agents = std::make_shared<FakeAgents>();
  agents->Answer("192.0.2.0", "alpha", "core-a");
  // The 1h interval on the manual clock means each scan happens only when the test advances time.
  DiscoverySettings settings = Settings("", 2, 1h);
  Scanner scanner(Cluster({"192.0.2.0/31"}), settings, clock);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto running = runtime::SpawnFuture(scanner.Start(ctx, agents));

  std::vector<std::string> found;
  std::vector<std::string> undiscovered;
  auto collect = [&] {
    for (auto& device : Found(settings.Discovered)) found.push_back(device);
    for (auto& address : DrainUndiscovered(settings.Undiscovered)) undiscovered.push_back(address);
  };
  // The ticker's start is the one timer until the first scan.
  clock.BlockUntilPending(1);
  clock.Advance(1ns);
  runtime::WaitFor("the first scan", [&] {
    collect();
    return found.size() == 1 && undiscovered.size() == 1;
  });
  EXPECT_EQ(agents->Probes(), (std::vector<std::string>{"192.0.2.0/alpha", "192.0.2.1/alpha",
                                                        "192.0.2.1/beta"}));
  // With a positive interval, Start must still be running after its first scan.
  EXPECT_TRUE(runtime::Pending(running)) << "Start returned with a positive interval";

  clock.BlockUntilPending(1);
  // Advancing a full interval delivers the tick for the second scan.
  clock.Advance(1h);
  runtime::WaitFor("the second scan", [&] {
    collect();
    // .1 is reported again in the second scan, so two undiscovered entries mark that scan's end.
    return undiscovered.size() == 2;
  });
  EXPECT_EQ(found, std::vector<std::string>{"core-a@192.0.2.0/alpha"});
  // core-a's host is now known, so the second scan probes only .1, again with both sets.
  EXPECT_EQ(agents->Probes(),
            (std::vector<std::string>{"192.0.2.0/alpha", "192.0.2.1/alpha", "192.0.2.1/alpha",
                                      "192.0.2.1/beta", "192.0.2.1/beta"}));
  cancel();
  runtime::Ready(running, "Start to return once its context ends");
}

// One held address lets the first scan last as long as the test wants, measured on the manual
// clock.
TEST(ScannerTest, TheNextScanStartsAnIntervalAfterTheLastOneStarted) {
  runtime::ManualClock clock;
  auto agents = std::make_shared<FakeAgents>();
  agents->Hold("192.0.2.0");
  DiscoverySettings settings = Settings("", 1, 1h);
  Scanner scanner(Cluster({"192.0.2.0/32"}), settings, clock);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto running = runtime::SpawnFuture(scanner.Start(ctx, agents));
  clock.BlockUntilPending(1);
  clock.Advance(1ns);
  runtime::WaitFor("the first probe", [&] { return agents->Probes().size() == 1; });
  // The first scan takes 40 minutes; the second is due 20 minutes after it ends.
  clock.Advance(40min);
  agents->Release();
  // The held address arriving on Undiscovered marks the end of the first scan's probing.
  runtime::WaitFor("the first scan to end", [&] { return settings.Undiscovered.TryReceive().has_value(); });
  clock.Advance(20min);
  // The first scan made two probes, alpha and then beta, so a third probe belongs to the second
  // scan.
  runtime::WaitFor("the second scan", [&] { return agents->Probes().size() > 2; });
  cancel();
  runtime::Ready(running, "Start to return once its context ends");
}

// .0 is found and .1 is held, and then the context is cancelled while .1's probe waits.
TEST(ScannerTest, ACancelledScanStillSavesWhatItFound) {
  config::TempDir dir;
  auto agents = std::make_shared<FakeAgents>();
  agents->Answer("192.0.2.0", "alpha", "core-a");
  agents->Hold("192.0.2.1");
  Scanner scanner(Cluster({"192.0.2.0/31"}), Settings(dir.path().string(), 1));
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto running = runtime::SpawnFuture(scanner.Start(ctx, agents));
  runtime::WaitFor("core-a to be found", [&] { return scanner.Discovered().TryReceive().has_value(); });
  runtime::WaitFor("the probe of 192.0.2.1", [&] { return agents->Probes().size() == 2; });
  cancel();
  runtime::Ready(running, "the cancelled scan to end");
  // The file exists because the save runs on a background context after the cancelled scan's
  // workers end.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "lab.yml"));
  // The test expects the address whose probe was cut short by the cancel not to be reported as
  // undiscovered.
  EXPECT_TRUE(DrainUndiscovered(scanner.Undiscovered()).empty());
}

// Probes of silent addresses wait out their timeout unless the scan's end
// ends them: a stop would otherwise wait for every worker's probe.
TEST(ScannerTest, AnEndedContextEndsTheWorkersAndTheirProbesAtOnce) {
  // Takes every probe to the loopback range and never answers.
  snmplib::testing::FakeAgent silent([](const std::string&) { return std::vector<std::string>{}; },
                                     "0.0.0.0");
  // A 5s timeout with no retries makes each silent probe wait 5s unless its context ends first.
  config::Snmp set = CommunitySet("alpha");
  set.Port = silent.Port();
  set.Timeout = 5s;
  set.Retries = 0;
  // 64 workers over a /16 of 65536 addresses keep every worker busy when the cancel comes.
  constexpr int kWorkers = 64;
  Scanner scanner(
      Cluster({"127.9.0.0/16"}),
      NewDiscoverySettings(runtime::Runtime::Process().Blocking(), "", 0s, kWorkers,
                           std::make_shared<CredentialSets>(std::vector<config::Snmp>{set})));
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto running = runtime::SpawnFuture(
      scanner.Start(ctx, std::make_shared<Poller>(runtime::Runtime::Process().Blocking())));
  // At least one request per worker means the probes are in flight when the context is cancelled.
  runtime::WaitFor("every worker to probe", [&] { return silent.Requests() >= kWorkers; });

  const auto cancelled = std::chrono::steady_clock::now();
  cancel();
  runtime::Ready(running, "the scan to end with its context", 2s);
  // Returning in under 2s, well below the 5s probe timeout, shows the probes were ended by the
  // cancel and not by their timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s);
  // The scan's tasks carry origin labels beginning with "disco.", so none of them may remain once
  // the scan has ended.
  runtime::WaitFor("the scan's tasks to end", [] {
    for (const runtime::TaskInfo& task : runtime::TaskRegistry::Snapshot()) {
      for (const runtime::Label& label : task.Labels) {
        if (label.Key == "origin" && label.Value.starts_with("disco.")) return false;
      }
    }
    return true;
  }, 2s);
}

}  // namespace
}  // namespace zendor::disco
