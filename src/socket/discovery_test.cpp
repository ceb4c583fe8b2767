/*
 * End-to-end tests of discovery through a PVXServer reached over the agent socket. DiscoveryTest
 * starts the process runtime, captures the log at Trace level, sets the agent id and certificate
 * directory, and points the fake agent configuration at a fake backend. Each test starts a server
 * with a prober, sends StartDiscovery and CancelDiscovery calls with Ask, and then inspects what
 * the backend took and what was logged. SilentProber and PacedProber replace real SNMP answers in
 * most tests; others run simulated agents. ReportsOf, FinalReports, UpdatesLogged and
 * DiscoveryTasksLeft filter backend calls, log entries and labelled tasks. Most tests end by
 * checking that no "s3cret" text was logged.
 */
#include <future>

#include <gtest/gtest.h>

#include "capability/testing/running_server.h"
#include "config/device.h"
#include "influx/testing/hung_server.h"
#include "influx/write_service.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/snmp/client.h"
#include "lib/snmp/testing/fake_agent.h"
#include "lib/snmp/testing/snmpd_peer.h"
#include "logger/global_level.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"
#include "socket/discovery_run.h"
#include "socket/pvx_server.h"
#include "socket/testing/fake_pvx_zendor.h"
#include "socket/testing/remote_ops_client.h"
#include "socket/testing/status_calls.h"

namespace zendor::socket {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
using capability::testing::RunningServer;
using capability::testing::TempDir;
using snmp::snmprec::testing::SnmpsimPeer;
using testing::AskRemoteOps;
using testing::FakePVXZendor;
using testing::PVXBackend;
using testing::RemoteOpsStubs;

// One snmprec line written into each simulated agent's data file, ahead of that agent's name line.
constexpr char kSysObjectID[] = "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.8072.3.2.10\n";

// Answers no probe until the scan ends.
class SilentProber : public disco::Prober {
 public:
  runtime::Task<std::optional<disco::Result>> Poll(runtime::Context ctx,
                                                   const config::Device&) override {
    // Counts probes in flight. Tests wait for it to reach the worker count, then for zero once the
    // scan is cancelled.
    ++waiting;
    auto done = ctx.Done();
    // Only the context's end completes the probe, so no address is ever accounted for and the
    // discovery stalls.
    co_await std::move(done);
    --waiting;
    co_return std::nullopt;
  }

  std::atomic<int> waiting = 0;
};

// Takes pause over each probe; an address whose last number is even answers
// as a device named after it, the others never answer.
class PacedProber : public disco::Prober {
 public:
  explicit PacedProber(std::chrono::milliseconds pause) : pause_(pause) {}

  runtime::Task<std::optional<disco::Result>> Poll(runtime::Context ctx,
                                                   const config::Device& device) override {
    auto sleep = runtime::RealClock().Sleep(ctx, pause_);
    // A sleep ended by the context returns without counting, so probed counts only finished
    // pauses.
    if (co_await std::move(sleep)) co_return std::nullopt;
    ++probed;
    if (std::stoi(device.Host.substr(device.Host.rfind('.') + 1)) % 2 != 0) co_return std::nullopt;
    co_return disco::Result{"dev-" + device.Host, snmp::OID("1.3.6.1.4.1.8072.3.2.10")};
  }

  // Shared by every discovery on the server. The slow-endpoint test reads it as a clock: 28 probes
  // across two one-worker scans at 750 ms is about 10.5 s.
  std::atomic<int> probed = 0;

 private:
  const std::chrono::milliseconds pause_;
};

// The requests of the discovery id that the backend has taken.
std::vector<nlohmann::json> ReportsOf(const PVXBackend& backend, const std::string& id) {
  std::vector<nlohmann::json> reports;
  for (const auto& call : backend.Calls()) {
    // Keeps the backend's call order, so the last entry is the latest report for that id.
    if (call["request"]["id"] == id) reports.push_back(call["request"]);
  }
  return reports;
}

// The "updates" of the log entries with message m for the discovery id.
std::int64_t UpdatesLogged(const logger::CaptureWriter& log, std::string_view m,
                           const std::string& id) {
  std::int64_t updates = 0;
  for (const auto& line : log.Entries()) {
    auto entry = nlohmann::json::parse(line);
    if (entry.value("m", "") == m && entry.value("id", "") == id) {
      // Summed rather than counted, because one failed or given-up entry may stand for several
      // folded updates. A matching entry without "updates" would throw.
      updates += entry["updates"].get<std::int64_t>();
    }
  }
  return updates;
}

// The host agent's side (python client on the socket) and the backend's
// (python TLS server) around one PVXServer.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Trace level lets the consumer's debug update lines reach the captured log, which several
    // tests count.
    runtime::Runtime::Process().Start();
    logger::SetUpProcessLogger(log_);
    logger::SetGlobalLevel(logger::Level::Trace);
    ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_SHARED_CONFIG_PATH", backend_.CertDir()));
    // The agent id reaches each report as agent_id and as call metadata.
    ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_ID", "agent-7"));
    zendor_->endpoint = {backend_.Address(), kit::secret::Secret("ops@example.com"),
                         kit::secret::Secret("s3cret-token")};
  }
  void TearDown() override {
    // Puts the level back to Debug for whatever runs next in the process.
    logger::SetGlobalLevel(logger::Level::Debug);
    ASSERT_FALSE(kit::env::Unset("TARVIX_AGENT_SHARED_CONFIG_PATH"));
    ASSERT_FALSE(kit::env::Unset("TARVIX_AGENT_ID"));
  }

  std::vector<nlohmann::json> Ask(const std::vector<std::string>& calls) {
    // Sends the calls in order over the socket and returns one reply per call, in the same order.
    return AskRemoteOps(stubs_, Socket(), calls);
  }
  std::string Socket() const { return dir_.Path() + "/agent.sock"; }

  // A server whose status calls run on the tests' threads, and its lookups
  // and files on the runtime's.
  static std::shared_ptr<PVXServer> NewServer(AsyncLimits limits = {},
                                              const runtime::Clock& clock = runtime::RealClock()) {
    // Lookups and files share the runtime's blocking pool; the status calls get the tests' own
    // pool.
    runtime::BlockingPool& local = runtime::Runtime::Process().Blocking();
    return std::make_shared<PVXServer>(testing::StatusCalls(), local, local, limits, clock);
  }

  // The backend's requests once one of them is final.
  std::vector<nlohmann::json> FinalReports() {
    std::vector<nlohmann::json> requests;
    // Re-reads every backend call on each poll and stops once the last one is complete or
    // canceled. It returns every discovery's reports, so a caller must run only one discovery or
    // check ids.
    runtime::WaitFor("a final discovery report", [&] {
      requests.clear();
      for (const auto& call : backend_.Calls()) requests.push_back(call["request"]);
      return !requests.empty() &&
             (requests.back().value("complete", false) || requests.back().value("canceled", false));
    });
    return requests;
  }

  void ExpectNoSecretLogged() {
    for (const auto& entry : log_->Entries()) {
      // Every credential and token in these tests starts with "s3cret", so one substring check
      // covers them all.
      EXPECT_EQ(entry.find("s3cret"), std::string::npos) << entry;
    }
  }

  TempDir dir_;
  RemoteOpsStubs stubs_;
  // Declared after stubs_, which it takes, so member order has stubs_ built first.
  PVXBackend backend_{stubs_};
  std::shared_ptr<FakePVXZendor> zendor_ = std::make_shared<FakePVXZendor>();
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
};

// The simulator takes a moment to listen.
void WaitUntilAnswering(const std::string& address, std::uint16_t port,
                        const std::string& community) {
  snmplib::Client client(kit::runtime::Runtime::Process().Blocking(), runtime::Background());
  client.Target = address;
  client.Port = port;
  client.Community = community;
  // A short timeout and no retries keep each polling attempt brief while the simulator starts.
  client.Timeout = 200ms;
  client.Retries = 0;
  ASSERT_FALSE(runtime::Await(client.Connect()));
  // Polls until a Get returns a value, meaning the agent answers with this community.
  runtime::WaitFor("the agent at " + address + " to answer",
                   [&] { return runtime::Await(client.Get({"1.3.6.1.2.1.1.2.0"})).has_value(); });
}

TEST_F(DiscoveryTest, FindsTheAgentsOfTheRangesAndReportsUntilComplete) {
  const std::uint16_t port = snmplib::testing::FreeAgentPort();
  std::vector<std::unique_ptr<snmp::snmprec::testing::TempDir>> data;
  std::vector<std::unique_ptr<SnmpsimPeer>> agents;
  const std::pair<const char*, const char*> served[] = {{"127.0.0.2", "s3cret-alpha"},
                                                        {"127.0.0.3", "s3cret-beta"}};
  for (const auto& [address, community] : served) {
    data.push_back(std::make_unique<snmp::snmprec::testing::TempDir>());
    // Each agent's data file is named after its community.
    data.back()->Write(std::string(community) + ".snmprec",
                       kSysObjectID + std::string("1.3.6.1.2.1.1.5.0|4|dev-") + address + "\n");
    agents.push_back(std::make_unique<SnmpsimPeer>(data.back()->Path(), address, port));
  }
  for (const auto& [address, community] : served) WaitUntilAnswering(address, port, community);

  auto server = NewServer();
  server->Start(runtime::Background(), zendor_);
  RunningServer running(Socket(), {server.get()}, Socket());
  const std::string sets =
      R"("snmp_opts":{"timeout":"300ms","retries":0,"workers":4,"snmp_options":[)"
      R"({"version":"v2c","community":"s3cret-alpha","port":)" +
      std::to_string(port) +
      R"(,"credential_name":"first"},)"
      R"({"version":"v2c","community":"s3cret-beta","port":)" +
      std::to_string(port) + R"(,"credential_name":"second"}]})";
  // Only lab-1 runs: lab-2 is refused for add_immediately and lab-3 for the unknown sctp protocol,
  // as the asserts below check.
  auto replies =
      Ask({R"(StartDiscovery={"id":"lab-1","address_ranges":["127.0.0.0/29","127.0.0.3"],)"
           R"("address_exclusions":["127.0.0.0/32","127.0.0.6/31"],)" +
               sets + "}",
           R"(StartDiscovery={"id":"lab-2","address_ranges":["127.0.0.1"],)"
           R"("add_immediately":true,)" +
               sets + "}",
           R"(StartDiscovery={"id":"lab-3","address_ranges":["127.0.0.1"],)"
           R"("snmp_opts":{"timeout":"1s","workers":1,"snmp_options":[)"
           R"({"version":"v2c","protocol":"sctp","community":"s3cret-gamma"}]}})"});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["reply"],
            (nlohmann::json{{"reason", "discovery request id lab-1: submitted successfully"}}));
  EXPECT_EQ(replies[1]["details"], "AddImmediately is not supported");
  EXPECT_EQ(replies[2]["details"], "discovery request id lab-3: unknown SNMP protocol 'sctp'");

  auto reports = FinalReports();
  std::set<std::string> found;
  // Every report counts all five addresses, and only the last one carries time_completed.
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const auto& report = reports[i];
    EXPECT_EQ(report["id"], "lab-1");
    EXPECT_EQ(report["num_addresses"], "5");
    EXPECT_EQ(report["agent_id"], "agent-7");
    EXPECT_TRUE(report.contains("time_started"));
    EXPECT_EQ(report.contains("time_completed"), i + 1 == reports.size()) << report;
    for (const auto& device : report.value("discovered", nlohmann::json::array())) {
      // Each device is reported once, in the update after it was found.
      EXPECT_TRUE(found.insert(device.dump()).second) << device;
    }
  }
  EXPECT_EQ(reports.back()["num_discovered"], "2");
  EXPECT_EQ(reports.back()["num_unused"], "3");
  EXPECT_EQ(
      found,
      (std::set<std::string>{
          R"({"address":"127.0.0.2","credential_name":"first","group":"nogroup",)"
          R"("name":"dev-127.0.0.2","sysobjectid":"1.3.6.1.4.1.8072.3.2.10"})",
          R"({"address":"127.0.0.3","credential_name":"second","group":"nogroup",)"
          R"("name":"dev-127.0.0.3","sysobjectid":"1.3.6.1.4.1.8072.3.2.10"})"}));
  // The endpoint's token, email and the agent id travel as call metadata, checked on the first
  // call.
  const auto metadata = backend_.Calls().front()["metadata"];
  EXPECT_EQ(metadata["x-qv-auth-api-token"], "s3cret-token");
  EXPECT_EQ(metadata["x-qv-auth-email"], "ops@example.com");
  EXPECT_EQ(metadata["x-qv-agent-id"], "agent-7");

  // A finished discovery can no longer be cancelled.
  runtime::WaitFor("the discovery to end", [&] {
    // Once the discovery has ended, the cancel reply carries an error, which is what this poll
    // waits for.
    return Ask({R"(CancelDiscovery={"id":"lab-1"})"})[0]["reply"].value("error", false);
  });
  ExpectNoSecretLogged();
}

// Two writers of two workers each, every post hung on an endpoint that never
// answers, hold their own threads only: a discovery beside them reports to a
// healthy control endpoint in its usual time, no call failing at its
// deadline.
TEST_F(DiscoveryTest, WritersHungOnTheirEndpointsHoldNoStatusReport) {
  // Four write services post to a server that never answers, each with a 60 s transport timeout,
  // so every post stays in flight for the whole test.
  influx::HungServer hung;
  const runtime::Clock& clock = runtime::RealClock();
  auto [writing, stop_writing] = runtime::WithCancel(runtime::Background());
  std::vector<std::unique_ptr<influx::WriteService>> workers;
  std::vector<std::future<kit::errors::Error>> posts;
  for (int i = 0; i < 4; ++i) {
    workers.push_back(std::make_unique<influx::WriteService>(
        influx::WriteURL(hung.URL(), "o", "b"), "", influx::NewCurlTransport(60s),
        influx::WriteOptions{}, clock, [] { return 0.0; }, logger::Logger()));
    workers.back()->Enqueue({.Text = "m v=1\n", .Lines = 1, .Expires = clock.Now() + 1h});
    posts.push_back(runtime::SpawnFuture(workers.back()->SendDue(writing)));
  }
  // Four connections prove every post is hung before the discovery starts.
  runtime::WaitFor("every worker's post to hang", [&] { return hung.Connections() == 4; });

  auto server = NewServer();
  // 10 ms probes on a /28 finish quickly and find the 8 even-numbered addresses.
  server->Start(runtime::Background(), zendor_, std::make_shared<PacedProber>(10ms));
  RunningServer running(Socket(), {server.get()}, Socket());
  auto started = Ask({R"(StartDiscovery={"id":"w-1","address_ranges":["127.1.0.0/28"],)"
                      R"("snmp_opts":{"timeout":"1s","workers":4,"snmp_options":[)"
                      R"({"version":"v2c","community":"s3cret-c"}]}})"});
  ASSERT_EQ(started[0]["code"], "OK") << started[0];
  std::vector<nlohmann::json> reports;
  runtime::WaitFor(
      "the complete report",
      [&] {
        reports = ReportsOf(backend_, "w-1");
        return !reports.empty() && reports.back().value("complete", false);
      },
      kStatusReportsAfterScan);
  EXPECT_EQ(reports.back()["num_discovered"], "8") << reports.back();
  // No status call may fail, so none timed out waiting behind the hung writers.
  EXPECT_EQ(UpdatesLogged(*log_, "can't send DiscoveryResultRequest", "w-1"), 0);

  stop_writing();
  // Cancelling the writers' context ends each hung post as Canceled.
  for (auto& post : posts) EXPECT_EQ(runtime::Ready(post), runtime::Canceled);
}

TEST_F(DiscoveryTest, ACancelledDiscoveryReportsItsEnd) {
  auto server = NewServer();
  server->Start(runtime::Background(), zendor_, std::make_shared<SilentProber>());
  RunningServer running(Socket(), {server.get()}, Socket());
  // A /30 gives 4 addresses, none of which SilentProber answers. The v3 username and password are
  // there for the log check at the end.
  auto started = Ask({R"(StartDiscovery={"id":"c-1","address_ranges":["10.9.0.0/30"],)"
                      R"("snmp_opts":{"timeout":"1s","workers":2,"snmp_options":[)"
                      R"({"version":"v3","username":"s3cret-user","authentication":)"
                      R"({"authentication_type":"sha","password":"s3cret-auth"}}]}})"});
  ASSERT_EQ(started[0]["code"], "OK") << started[0];
  // Cancels only after a first report, so the cancelled report follows at least one progress
  // report.
  runtime::WaitFor("a first report", [&] { return !backend_.Calls().empty(); });

  auto cancelled = Ask({R"(CancelDiscovery={"id":"c-1"})"});
  EXPECT_EQ(cancelled[0]["reply"], (nlohmann::json{{"reason", "discovery cancelled"}}));
  auto reports = FinalReports();
  EXPECT_EQ(reports.back().value("canceled", false), true) << reports.back();
  EXPECT_EQ(reports.back().value("complete", false), false) << reports.back();
  // A cancelled discovery's last report carries no completion time.
  EXPECT_FALSE(reports.back().contains("time_completed"));
  EXPECT_EQ(reports.back()["num_addresses"], "4");
  ExpectNoSecretLogged();
}

// An agent id that gRPC metadata cannot carry fails each report's call,
// named, instead of ending the process.
TEST_F(DiscoveryTest, AnAgentIdThatMetadataCannotCarryFailsTheReportsNotTheProcess) {
  // The newline in the agent id is what metadata cannot carry.
  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_ID", "agent-7\n"));
  auto server = NewServer();
  server->Start(runtime::Background(), zendor_, std::make_shared<SilentProber>());
  RunningServer running(Socket(), {server.get()}, Socket());
  auto started = Ask({R"(StartDiscovery={"id":"m-1","address_ranges":["10.9.0.0/30"],)"
                      R"("snmp_opts":{"timeout":"1s","workers":2,"snmp_options":[)"
                      R"({"version":"v2c","community":"s3cret-c"}]}})"});
  ASSERT_EQ(started[0]["code"], "OK") << started[0];
  std::string error;
  runtime::WaitFor("a failed report", [&] {
    for (const auto& line : log_->Entries()) {
      auto entry = nlohmann::json::parse(line);
      // Takes the first failed send; its "error" field names the offending metadata key.
      if (entry.value("m", "") == "can't send DiscoveryResultRequest") {
        error = entry.value("error", "");
        return true;
      }
    }
    return false;
  });
  EXPECT_EQ(error,
            "metadata x-qv-agent-id holds a control character or a byte outside printable "
            "ASCII, which gRPC metadata cannot carry");
  // Ends the discovery; the backend never received a call, since each failed before it was sent.
  Ask({R"(CancelDiscovery={"id":"m-1"})"});
  EXPECT_TRUE(backend_.Calls().empty());
}

TEST_F(DiscoveryTest, ADiscoveryWithoutProgressForAMinuteIsWedgedAndItsScanEnds) {
  // A manual clock lets the test move past the minute's progress check at once.
  runtime::ManualClock clock;
  auto server = NewServer(AsyncLimits{}, clock);
  auto prober = std::make_shared<SilentProber>();
  server->Start(runtime::Background(), zendor_, prober);
  RunningServer running(Socket(), {server.get()}, Socket());
  auto started = Ask({R"(StartDiscovery={"id":"w-1","address_ranges":["10.9.0.0/30"],)"
                      R"("snmp_opts":{"timeout":"1s","workers":2,"snmp_options":[)"
                      R"({"version":"v2c","community":"s3cret-c"}]}})"});
  ASSERT_EQ(started[0]["code"], "OK") << started[0];
  // Two workers on four addresses: both hold a silent probe, so nothing is accounted for.
  runtime::WaitFor("the workers to probe", [&] { return prober->waiting == 2; });
  // Waits for one pending timer, the consumer's, so the advance below reaches it.
  clock.BlockUntilPending(1);
  // A minute covers every one-second tick and the first progress check, where zero scanned equals
  // the mark of zero.
  clock.Advance(1min);

  // Ticks that fall due while time moves report progress first; the status
  // client may fold that update into the final one it finds queued behind.
  auto reports = FinalReports();
  std::vector<std::string> updates;
  for (const auto& line : log_->Entries()) {
    const auto entry = nlohmann::json::parse(line);
    if (entry.value("m", "").starts_with("discovery id w-1: # addresses")) {
      updates.push_back(entry["m"]);
    }
  }
  // At least one progress update logged as not complete, followed by the wedged update as
  // complete.
  ASSERT_GE(updates.size(), 2u);
  EXPECT_NE(updates.front().find("complete false"), std::string::npos) << updates.front();
  EXPECT_NE(updates.back().find("complete true"), std::string::npos) << updates.back();
  // Every report but the last is a progress report, without errors.
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_FALSE(reports[i].value("complete", false)) << reports[i];
    EXPECT_FALSE(reports[i].contains("errors")) << reports[i];
  }
  EXPECT_TRUE(reports.back().value("complete", false));
  EXPECT_EQ(reports.back()["errors"],
            (nlohmann::json::array({{{"message",
                                      "discovery id w-1 wedged, no additional IPs scanned in last "
                                      "1m, 0 of 4 scanned so far"}}})));
  // The scan ends with the discovery: its workers are released.
  runtime::WaitFor("the wedged discovery's probes to end", [&] { return prober->waiting == 0; });
  ExpectNoSecretLogged();
}

// Matches the "origin" labels the discovery code gives its tasks, runOneDiscovery among them, so
// it is true while any discovery task remains.
bool DiscoveryTasksLeft() {
  for (const runtime::TaskInfo& task : runtime::TaskRegistry::Snapshot()) {
    for (const runtime::Label& label : task.Labels) {
      if (label.Key == "origin" &&
          (label.Value.starts_with("disco.") || label.Value == "consumeDiscoveryRequests" ||
           label.Value == "runOneDiscovery")) {
        return true;
      }
    }
  }
  return false;
}

// A request is refused with the reason when it cannot run as given; none is
// probed.
TEST_F(DiscoveryTest, RequestsThatCannotRunAsGivenAreRefusedAsInvalidArguments) {
  auto server = NewServer();
  auto prober = std::make_shared<SilentProber>();
  server->Start(runtime::Background(), zendor_, prober);
  RunningServer running(Socket(), {server.get()}, Socket());
  const auto request = [](const std::string& id, const std::string& ranges,
                          const std::string& timeout = "1s") {
    return R"(StartDiscovery={"id":")" + id + R"(","address_ranges":)" + ranges +
           R"(,"snmp_opts":{"timeout":")" + timeout +
           R"(","workers":2,"snmp_options":[{"version":"v2c","community":"s3cret-c"}]}})";
  };
  // 16777216 addresses is 2^24, a /8, the most one discovery may scan.
  const std::string too_many = ", more than the 16777216 one discovery may scan";
  const struct {
    std::string call;
    std::string code;
    std::string details;
  } cases[] = {
      {request("all-v6", R"(["::/0"])"), "INVALID_ARGUMENT",
       "discovery request id all-v6: address ranges hold at least 9223372036854775807 addresses" +
           too_many},
      {request("a-64", R"(["fd00::/64"])"), "INVALID_ARGUMENT",
       "discovery request id a-64: address ranges hold at least 9223372036854775807 addresses" +
           too_many},
      {request("all-v4", R"(["0.0.0.0/0"])"), "INVALID_ARGUMENT",
       "discovery request id all-v4: address ranges hold 4294967296 addresses" + too_many},
      {request("one-past", R"(["127.0.0.0/8","::1"])"), "INVALID_ARGUMENT",
       "discovery request id one-past: address ranges hold 16777217 addresses" + too_many},
      {request("bad-timeout", R"(["127.0.0.1"])", "ten"), "INVALID_ARGUMENT",
       "discovery request id bad-timeout: time: invalid duration \"ten\""},
      {R"(StartDiscovery={"id":"now","address_ranges":["127.0.0.1"],"add_immediately":true})",
       "INVALID_ARGUMENT", "AddImmediately is not supported"},
      // The most a discovery may scan, and an id reused while it runs.
      {request("dup", R"(["127.0.0.0/8"])"), "OK", ""},
      {request("dup", R"(["127.0.0.1"])"), "INVALID_ARGUMENT",
       "discovery request id dup: a discovery of that id is running"},
      {R"(CancelDiscovery={"id":"dup"})", "OK", ""},
  };
  std::vector<std::string> calls;
  for (const auto& c : cases) calls.push_back(c.call);
  auto replies = Ask(calls);
  ASSERT_EQ(replies.size(), std::size(cases));
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i]["code"], cases[i].code) << cases[i].call << "\n" << replies[i];
    EXPECT_EQ(replies[i]["details"], cases[i].details) << cases[i].call;
  }
  EXPECT_EQ(replies.back()["reply"], (nlohmann::json{{"reason", "discovery cancelled"}}));

  // Once it was cancelled, its id may be used again.
  auto again = Ask({request("dup", R"(["127.0.0.1"])")});
  EXPECT_EQ(again[0]["code"], "OK") << again[0];
  runtime::WaitFor("the reused id's discovery to end", [&] {
    // Polls until the cancel reply carries an error, meaning this discovery has ended.
    return Ask({R"(CancelDiscovery={"id":"dup"})"})[0]["reply"].value("error", false);
  });
  // Their final reports are sent after the cancel: the test ends after them.
  runtime::WaitFor("the discoveries' tasks to end", [] { return !DiscoveryTasksLeft(); });
  ExpectNoSecretLogged();
}

// A control endpoint slower than the updates, answering within the report's
// deadline: the updates queued behind a call go out together, so that every
// device found and the final update arrive, after a complete scan as after a
// cancel in the middle of one.
class SlowEndpointTest : public DiscoveryTest {
 protected:
  void ExpectEveryReportToArrive(std::chrono::milliseconds answer_after);
};

void SlowEndpointTest::ExpectEveryReportToArrive(std::chrono::milliseconds answer_after) {
  // This backend answers each report after answer_after. The certificate directory and address are
  // switched to it before the server starts.
  PVXBackend slow(stubs_, answer_after);
  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_SHARED_CONFIG_PATH", slow.CertDir()));
  zendor_->endpoint.Address = slow.Address();
  auto server = NewServer();
  // One worker each: the scans take 12 s and 48 s, over a dozen updates.
  auto prober = std::make_shared<PacedProber>(750ms);
  server->Start(runtime::Background(), zendor_, prober);
  RunningServer running(Socket(), {server.get()}, Socket());
  const std::string opts = R"("snmp_opts":{"timeout":"1s","workers":1,"snmp_options":[)"
                           R"({"version":"v2c","community":"s3cret-c"}]}})";
  auto started = Ask({R"(StartDiscovery={"id":"done","address_ranges":["127.1.0.0/28"],)" + opts,
                      R"(StartDiscovery={"id":"cut","address_ranges":["127.2.0.0/26"],)" + opts});
  ASSERT_EQ(started[0]["code"], "OK") << started[0];
  ASSERT_EQ(started[1]["code"], "OK") << started[1];
  // About 10 s into both scans, well behind on the reports.
  runtime::WaitFor("the scans to be under way", [&] { return prober->probed >= 28; });
  auto cancelled = Ask({R"(CancelDiscovery={"id":"cut"})"});
  EXPECT_EQ(cancelled[0]["reply"], (nlohmann::json{{"reason", "discovery cancelled"}}));

  const auto final_of = [&](const std::string& id, const char* mark) {
    std::vector<nlohmann::json> reports;
    runtime::WaitFor(
        "the final report of " + id,
        [&] {
          reports = ReportsOf(slow, id);
          return !reports.empty() && reports.back().value(mark, false);
        },
        20s + kStatusReportsAfterScan);
    return reports;
  };
  const struct {
    std::string id;
    const char* mark;
  } discoveries[] = {{"done", "complete"}, {"cut", "canceled"}};
  for (const auto& [id, mark] : discoveries) {
    SCOPED_TRACE(id);
    const auto reports = final_of(id, mark);
    std::set<std::string> found;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      // Only the last report is complete or canceled; every earlier one is progress.
      EXPECT_EQ(reports[i].value("complete", false) || reports[i].value("canceled", false),
                i + 1 == reports.size())
          << reports[i];
      for (const auto& device : reports[i].value("discovered", nlohmann::json::array())) {
        // A device name seen twice means an update was sent twice.
        EXPECT_TRUE(found.insert(device["name"].get<std::string>()).second) << device;
      }
    }
    const auto& last = reports.back();
    // Reports with no devices may omit the count, so "0" is the default compared against the
    // distinct names seen.
    EXPECT_EQ(last.value("num_discovered", "0"), std::to_string(found.size())) << last;
    if (id == "done") {
      EXPECT_EQ(last["num_addresses"], "16");
      // Half of the 16 addresses end in an even number, so 8 are found and 8 go unanswered.
      EXPECT_EQ(last["num_discovered"], "8");
      EXPECT_EQ(last["num_unused"], "8");
    } else {
      EXPECT_FALSE(last.value("complete", false)) << last;
      EXPECT_GT(found.size(), 0u);
    }
    // No call failed and nothing was given up: folded updates kept every report within its
    // deadline.
    EXPECT_EQ(UpdatesLogged(*log_, "can't send DiscoveryResultRequest", id), 0);
    EXPECT_EQ(UpdatesLogged(*log_, "discovery status updates given up", id), 0);
  }
  runtime::WaitFor("the discoveries' tasks to end", [] { return !DiscoveryTasksLeft(); });
  ExpectNoSecretLogged();
}

TEST_F(SlowEndpointTest, AnEndpointAnsweringAfterOneAndAHalfSecondsGetsEveryReport) {
  // 1.5 s answers: slower than the one-second updates, within the 5 s deadline.
  ExpectEveryReportToArrive(1500ms);
}

TEST_F(SlowEndpointTest, AnEndpointAnsweringAfterThreeSecondsGetsEveryReport) {
  // 3 s answers: three updates queue behind each call, still within the deadline.
  ExpectEveryReportToArrive(3s);
}

// More discoveries than the status calls have threads, against an endpoint
// answering each report after 3 s: their progress reports queue for the
// threads, yet every discovery's final report arrives, none logged lost.
TEST_F(DiscoveryTest, EveryFinalReportArrivesWhenDiscoveriesOutnumberTheThreads) {
  PVXBackend slow(stubs_, 3s);
  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_SHARED_CONFIG_PATH", slow.CertDir()));
  zendor_->endpoint.Address = slow.Address();
  auto server = NewServer();
  // Scans of 6 s, so that several progress reports come before the final one.
  server->Start(runtime::Background(), zendor_, std::make_shared<PacedProber>(750ms));
  RunningServer running(Socket(), {server.get()}, Socket());
  constexpr int kDiscoveries = 20;
  std::vector<std::string> calls;
  for (int i = 0; i < kDiscoveries; ++i) {
    calls.push_back(R"(StartDiscovery={"id":"many-)" + std::to_string(i) +
                    R"(","address_ranges":["127.3.)" + std::to_string(i) +
                    R"(.0/29"],"snmp_opts":{"timeout":"1s","workers":1,"snmp_options":[)"
                    R"({"version":"v2c","community":"s3cret-c"}]}})");
  }
  for (const auto& reply : Ask(calls)) ASSERT_EQ(reply["code"], "OK") << reply;

  const auto completed = [&] {
    std::set<std::string> ids;
    for (const auto& call : slow.Calls()) {
      if (call["request"].value("complete", false)) ids.insert(call["request"]["id"]);
    }
    return ids;
  };
  // Twenty discoveries with 3 s answers take a while on the shared threads, hence the 120 s bound.
  runtime::WaitFor("the discoveries' tasks to end", [] { return !DiscoveryTasksLeft(); }, 120s);
  EXPECT_EQ(completed().size(), static_cast<std::size_t>(kDiscoveries));
  for (const auto& line : log_->Entries()) {
    const auto entry = nlohmann::json::parse(line);
    if (entry.value("m", "") != "can't send DiscoveryResultRequest") continue;
    // A failed send may be a progress report, but never a final one.
    EXPECT_EQ(entry["data"].get<std::string>().find("complete: true"), std::string::npos) << line;
  }
  ExpectNoSecretLogged();
}

// A control endpoint that takes each report and never answers: each call
// fails at its deadline, logged with the discovery's id and the number of
// updates it carried; the process stop still ends the discovery within its
// bound, and every update is logged as sent or given up.
TEST_F(DiscoveryTest, AReportThatIsNeverAnsweredHoldsNoDiscovery) {
  // Takes every report and never answers it, so each call ends at the 5 s deadline.
  PVXBackend silent(stubs_, PVXBackend::kNeverAnswers);
  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_SHARED_CONFIG_PATH", silent.CertDir()));
  zendor_->endpoint.Address = silent.Address();
  auto [process, stop] = runtime::WithCancel(runtime::Background());
  auto server = NewServer();
  server->Start(process, zendor_, std::make_shared<SilentProber>());
  RunningServer running(Socket(), {server.get()}, Socket());
  auto started = Ask({R"(StartDiscovery={"id":"h-1","address_ranges":["10.9.0.0/30"],)"
                      R"("snmp_opts":{"timeout":"1s","workers":2,"snmp_options":[)"
                      R"({"version":"v2c","community":"s3cret-c"}]}})"});
  ASSERT_EQ(started[0]["code"], "OK") << started[0];

  const auto failures = [&] {
    std::vector<nlohmann::json> found;
    for (const auto& line : log_->Entries()) {
      auto entry = nlohmann::json::parse(line);
      if (entry.value("m", "") == "can't send DiscoveryResultRequest") found.push_back(entry);
    }
    return found;
  };
  // Two failures take at least two 5 s deadlines; the extra 10 s is slack.
  runtime::WaitFor("a report to fail at its deadline", [&] { return failures().size() >= 2; },
                   2 * kStatusReportDeadline + 10s);
  const auto failed = failures().front();
  EXPECT_EQ(failed["id"], "h-1") << failed;
  EXPECT_NE(failed["error"].get<std::string>().find("Deadline Exceeded"), std::string::npos)
      << failed;
  // The updates queued behind the first call went out with the second.
  EXPECT_GT(failures()[1]["updates"].get<int>(), 1) << failures()[1];

  stop();
  // After the stop, the cancelled update has at most kStatusReportsAfterScan; 2 s is slack.
  runtime::WaitFor("the discovery's tasks to end after the stop",
                   [] { return !DiscoveryTasksLeft(); }, kStatusReportsAfterScan + 2s);
  // The cancelled update was still sent, and failed as the others did.
  EXPECT_TRUE(ReportsOf(silent, "h-1").back().value("canceled", false));
  std::int64_t updates = 0;
  for (const auto& line : log_->Entries()) {
    // Counts the consumer's logged updates for h-1, each of which must be matched by a failed or
    // given-up entry.
    updates += line.find("discovery id h-1: # addresses") != std::string::npos;
  }
  EXPECT_EQ(UpdatesLogged(*log_, "can't send DiscoveryResultRequest", "h-1") +
                UpdatesLogged(*log_, "discovery status updates given up", "h-1"),
            updates);
  ExpectNoSecretLogged();
}

// At the stop a discovery's workers end with their probes, so that the
// process need not wait out their timeouts.
TEST_F(DiscoveryTest, TheProcessStopEndsTheDiscoveriesAndTheirProbes) {
  // Takes every probe to the loopback range and never answers.
  snmplib::testing::FakeAgent silent([](const std::string&) { return std::vector<std::string>{}; },
                                     "0.0.0.0");
  // The process context whose cancel plays the stop.
  auto [process, stop] = runtime::WithCancel(runtime::Background());
  auto server = NewServer();
  server->Start(process, zendor_);
  RunningServer running(Socket(), {server.get()}, Socket());
  constexpr int kWorkers = 64;
  // 64 workers each hold a probe with a 5 s timeout against the agent that never replies.
  auto started = Ask({R"(StartDiscovery={"id":"s-1","address_ranges":["127.9.0.0/16"],)"
                      R"("snmp_opts":{"timeout":"5s","retries":0,"workers":)" +
                      std::to_string(kWorkers) +
                      R"(,"snmp_options":[{"version":"v2c","community":"s3cret-c","port":)" +
                      std::to_string(silent.Port()) + "}]}}"});
  ASSERT_EQ(started[0]["code"], "OK") << started[0];
  // Every worker has a probe in flight before the stop.
  runtime::WaitFor("every worker to probe", [&] { return silent.Requests() >= kWorkers; });

  stop();
  // Ending within 3 s, less than the 5 s probe timeout, shows the probes were cut off by the stop
  // rather than waited out.
  runtime::WaitFor("the discovery's tasks to end with the stop", [] { return !DiscoveryTasksLeft(); },
                   std::chrono::seconds(3));
  auto reports = FinalReports();
  EXPECT_TRUE(reports.back().value("canceled", false)) << reports.back();
  ExpectNoSecretLogged();
}

}  // namespace
}  // namespace zendor::socket
