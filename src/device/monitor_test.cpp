/*
 * Tests Monitor on a manual clock against a fake SNMP agent, a real snmpd peer and a real pinger.
 * A global environment enters the private network first. The fixture waits for both timers to be
 * armed. Each test then moves the clock 10 s to a ping tick, waits for both timers to be pending
 * again, and moves another 10 s to the SNMP tick. FakeDevice records every verdict as text with
 * the whole seconds since it was made, so each test compares plain strings.
 */
#include "device/monitor.h"

#include <mutex>

#include <gtest/gtest.h>

#include "backends/live.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/snmp/message.h"
#include "lib/snmp/testing/fake_agent.h"
#include "lib/snmp/testing/snmpd_peer.h"
#include "logger/testing/capture_writer.h"
#include "sorvic/pinger.h"
#include "sorvic/testing/private_network.h"

namespace zendor::device {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;

// SetUp runs once, before any test in the process, because the environment is registered globally.
class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override { sorvic::EnterPrivateNetwork(); }
};
const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// Counts what the probe feeds the device's probe set.
class ProbeUpdates : public metrics::ProbeMetricsUpdates {
 public:
  // Sums the sent counts and counts the calls; the other figures are ignored.
  void Update(const std::vector<std::chrono::nanoseconds>&, std::int64_t sent, std::int64_t,
              std::optional<std::int64_t>) override {
    this->sent += sent;
    updates += 1;
  }
  void UpdateDeviceState(bool) override {}
  std::atomic<std::int64_t> sent{0};
  std::atomic<int> updates{0};
};

// The device as its monitor sees it; remembers each verdict with the time
// (since the monitor was made) at which it came.
class FakeDevice : public DeviceLike {
 public:
  // start_ is taken at construction. The fixture declares clock_ before device_, so the clock
  // exists before this constructor keeps a reference to it.
  FakeDevice(feature::Feature probe, const runtime::Clock& clock)
      : probe_(probe), clock_(clock), start_(clock.Now()) {}

  kit::errors::Result<std::shared_ptr<metrics::ProbeMetricsUpdates>> GetHealthMetrics(
      std::string_view kind) const override {
    // Only the ping kind has metrics. Any other kind gets null, and the monitor's ping then has
    // nothing to update.
    if (kind == kProbePing) return ping;
    return nullptr;
  }
  std::string GetName() const override { return "edge-1"; }
  // Exactly one probe feature is reported, so a monitor under test runs either SNMP probes or ping
  // bursts, never both.
  bool HasFeature(const feature::Feature& f) const override { return f == probe_; }
  // SNMP counts as enabled only for an SNMP device. A ping-only device therefore lets its ping
  // bursts deliver verdicts.
  bool IsEnabled(std::string_view kind) const override {
    return kind == kProbeSNMP && probe_ == feature::SNMP;
  }
  void Resume(std::string_view kind) override { Record("resume", kind); }
  void Suspend(std::string_view kind) override { Record("suspend", kind); }

  std::vector<std::string> Verdicts() const {
    std::lock_guard lock(mutex_);
    return verdicts_;
  }

  std::shared_ptr<ProbeUpdates> ping = std::make_shared<ProbeUpdates>();

 private:
  void Record(std::string_view verdict, std::string_view kind) {
    // Truncated to whole seconds. A verdict given 80 s after the fixture's clock started reads
    // "... 80s".
    auto at = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now() - start_);
    std::lock_guard lock(mutex_);
    verdicts_.push_back(fmt::format("{} {} {}s", verdict, kind, at.count()));
  }

  feature::Feature probe_;
  const runtime::Clock& clock_;
  const runtime::Clock::TimePoint start_;
  mutable std::mutex mutex_;
  std::vector<std::string> verdicts_;
};

// A 50 ms timeout with 2 retries gives up to 3 sends per probe, which the statistics test counts.
// Four workers make NewMonitor build its separate one-worker copy.
std::shared_ptr<config::Device> SnmpDevice(std::uint16_t port) {
  auto device = std::make_shared<config::Device>();
  device->Name = "edge-1";
  device->Host = "127.0.0.1";
  config::Settings own;
  own.Snmp.emplace();
  own.Snmp->Version = config::Version::V2c;
  own.Snmp->Port = port;
  own.Snmp->Timeout = 50ms;
  own.Snmp->Retries = 2;
  own.Snmp->Workers = 4;
  own.Snmp->Community = kit::secret::Secret("public");
  own.Snmp->Enabled = config::Enabled::True;
  device->Configure({&own});
  return device;
}

// How the agent treats one probe's requests.
enum class Agent { kAnswers, kSilent, kAnswersTheThirdTry };

// The monitor of one device on a manual clock, its loop running until the
// fixture ends.
class MonitorFixture {
 public:
  // NewMonitor is awaited at once. The loop is then spawned, and the constructor returns only
  // after the loop's SNMP and ping timers are both pending on the manual clock.
  MonitorFixture(std::shared_ptr<config::Device> cfg, feature::Feature probe,
                 const probe::Pinger* pinger = nullptr, logger::Logger log = {})
      : device_(std::make_shared<FakeDevice>(probe, clock_)) {
    std::tie(ctx_, cancel_) = runtime::WithCancel(runtime::Background());
    auto made = runtime::Await(NewMonitor({.ctx = ctx_,
                                           .cfg = cfg,
                                           .pinger = pinger,
                                           .backends = &live_,
                                           .clock = &clock_,
                                           .snmp_probe_metrics_updates = snmp_updates_,
                                           .log = log}));
    EXPECT_TRUE(made) << made.error();
    monitor_ = *made;
    loop_ = runtime::SpawnFuture(monitor_->Start(ctx_, device_));
    clock_.BlockUntilPending(2);  // both schedules armed
  }

  // Cancelling ends the loop's wait for a wake-up, and the loop stops its timers before the future
  // becomes ready.
  ~MonitorFixture() {
    cancel_();
    runtime::Ready(loop_, "the monitor loop to end");
  }

  // Moves the clock to the next tick and waits until its probe has left its
  // statistics.
  void Tick(std::chrono::nanoseconds d) {
    // Every probe stores a new shared record, so the pointer changes even when two probes give
    // equal figures.
    auto before = monitor_->Statistics()->load();
    clock_.Advance(d);
    runtime::WaitFor("a probe's statistics", [&] { return monitor_->Statistics()->load() != before; });
  }

  runtime::ManualClock clock_;
  // Real backends make the health-check pool, so probes really reach the agent at the configured
  // port.
  const backends::LiveBackends live_{kit::runtime::Runtime::Process().Blocking(),
                                     kit::runtime::Runtime::Process().Blocking(),
                                     kit::runtime::Runtime::Process().Blocking()};
  std::shared_ptr<ProbeUpdates> snmp_updates_ = std::make_shared<ProbeUpdates>();
  std::shared_ptr<FakeDevice> device_;
  runtime::Context ctx_;
  runtime::CancelFunc cancel_;
  std::shared_ptr<Monitor> monitor_;
  std::future<void> loop_;
};

// The answer to a GET of sysUpTime.0 and sysObjectID.0.
std::string SysObjectIdAnswer(const std::string& request) {
  auto in = snmplib::DecodeCommunityMessage(request);
  snmplib::CommunityMessage out{in->Version, in->Community, {}};
  out.Pdu.Type = snmplib::PduType::GetResponse;
  out.Pdu.RequestId = in->Pdu.RequestId;
  for (const auto& asked : in->Pdu.Variables) {
    // A substring match, so any variable whose name contains the sysObjectID.0 text gets the OID
    // answer.
    if (asked.Name.find("1.3.6.1.2.1.1.2.0") != std::string::npos) {
      out.Pdu.Variables.push_back({asked.Name, snmplib::Asn1BER::ObjectIdentifier, "1.3.6.1.4.1.9"});
    } else {
      out.Pdu.Variables.push_back({asked.Name, snmplib::Asn1BER::TimeTicks, std::uint32_t{100}});
    }
  }
  return *snmplib::EncodeCommunityMessage(out);
}

// Each entry of ticks is one SNMP probe, at 20 s, 40 s and so on. Silence since creation: the
// differences are 20, 40 and 60 s (not yet down), and at 80 s 80 > 60 gives a suspend. After a
// success at 20 s, the failures at 40–80 s are within 60 s and 100 s is not. A repeated answer
// gives no second resume because the status does not change.
TEST(MonitorTest, SnmpVerdictsAfterTheGracePeriod) {
  struct Case {
    std::string name;
    std::vector<Agent> ticks;  // one probe every 20 s
    std::vector<std::string> verdicts;
  };
  const std::vector<Case> cases = {
      {"answers: the first verdict only", {Agent::kAnswers, Agent::kAnswers}, {"resume snmp 20s"}},
      {"never answers: down once more than 60 s passed since the monitor was made",
       {Agent::kSilent, Agent::kSilent, Agent::kSilent, Agent::kSilent},
       {"suspend snmp 80s"}},
      // 60 s after the success exactly is not yet more than 60 s.
      {"fails after a success, then recovers",
       {Agent::kAnswers, Agent::kSilent, Agent::kSilent, Agent::kSilent, Agent::kSilent,
        Agent::kAnswers},
       {"resume snmp 20s", "suspend snmp 100s", "resume snmp 120s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<Agent> mode{Agent::kAnswers};
    std::atomic<int> tries{0};
    snmplib::testing::FakeAgent agent([&](const std::string& request) -> std::vector<std::string> {
      int attempt = ++tries;
      Agent now = mode.load();
      // Attempts are counted for the whole test, so in third-try mode only every third send is
      // answered.
      if (now == Agent::kSilent || (now == Agent::kAnswersTheThirdTry && attempt % 3 != 0)) {
        return {};
      }
      return {SysObjectIdAnswer(request)};
    });
    MonitorFixture f(SnmpDevice(agent.Port()), feature::SNMP);
    for (Agent tick : c.ticks) {
      mode = tick;
      f.clock_.Advance(10s);  // a ping tick: nothing for an SNMP device
      // The ping tick re-arms its timer from inside its callback. Waiting for two pending timers
      // makes sure the SNMP tick finds both armed.
      f.clock_.BlockUntilPending(2);
      f.Tick(10s);
    }
    EXPECT_EQ(f.device_->Verdicts(), c.verdicts);
  }
}

// A probe under way when the device stops fails with the stop; that says
// nothing of the device, which has left its gauges already.
TEST(MonitorTest, AProbeCutShortByTheStopJudgesNothing) {
  // The agent never answers. A 500 ms timeout with no retry keeps the probe waiting on its one
  // request when the fixture's end cancels the context.
  snmplib::testing::FakeAgent agent([](const std::string&) { return std::vector<std::string>{}; });
  auto cfg = SnmpDevice(agent.Port());
  cfg->Config.Snmp->Timeout = 500ms;
  cfg->Config.Snmp->Retries = 0;
  std::shared_ptr<FakeDevice> device;
  {
    MonitorFixture f(cfg, feature::SNMP);
    device = f.device_;
    // Silent for 60 s: the next failure would be a verdict.
    for (int tick = 0; tick < 3; ++tick) {
      f.clock_.Advance(10s);
      f.clock_.BlockUntilPending(2);
      f.Tick(10s);
    }
    f.clock_.Advance(10s);
    f.clock_.BlockUntilPending(2);
    // Counted before the SNMP tick, so the wait sees this probe's request and not an earlier one.
    const int asked = agent.Requests();
    f.clock_.Advance(10s);
    runtime::WaitFor("the probe's request", [&] { return agent.Requests() > asked; });
  }  // the stop
  EXPECT_EQ(device->Verdicts(), std::vector<std::string>{});
}

// With one send answered: 1 received of 1 sent, 0 loss. Third try answered: 1 of 3, 100 − 100·1/3
// ≈ 66.67. Silent: 0 of 3 (one send plus two retries), 100.
TEST(MonitorTest, SnmpProbeStatistics) {
  struct Case {
    Agent agent;
    std::int64_t recv, sent;
    double loss;
  };
  std::atomic<Agent> mode{Agent::kAnswers};
  std::atomic<int> tries{0};
  snmplib::testing::FakeAgent agent([&](const std::string& request) -> std::vector<std::string> {
    int attempt = ++tries;
    Agent now = mode.load();
    if (now == Agent::kSilent || (now == Agent::kAnswersTheThirdTry && attempt % 3 != 0)) return {};
    return {SysObjectIdAnswer(request)};
  });
  MonitorFixture f(SnmpDevice(agent.Port()), feature::SNMP);
  // Before any probe, the holder's first record is the empty one the monitor starts with.
  EXPECT_EQ(f.monitor_->Statistics()->load()->PacketsSent, 0);
  for (const Case& c : std::vector<Case>{{Agent::kAnswers, 1, 1, 0},
                                         {Agent::kAnswersTheThirdTry, 1, 3, 100 - 100.0 / 3},
                                         {Agent::kSilent, 0, 3, 100}}) {
    mode = c.agent;
    // Reset so that the third-try mode answers the third send of this very probe.
    tries = 0;
    f.clock_.Advance(10s);
    f.clock_.BlockUntilPending(2);
    f.Tick(10s);
    auto stats = f.monitor_->Statistics()->load();
    EXPECT_EQ(stats->PacketsRecv, c.recv);
    EXPECT_EQ(stats->PacketsSent, c.sent);
    EXPECT_DOUBLE_EQ(stats->PacketLoss, c.loss);
    // A GET probe records one round trip, so minimum, average and maximum are all that one value.
    ASSERT_EQ(stats->Rtts.size(), 1u);
    EXPECT_EQ(stats->MinRtt, stats->Rtts[0]);
    EXPECT_EQ(stats->AvgRtt, stats->Rtts[0]);
  }
  // At least one update per probe must have reached the metrics passed to NewMonitor.
  EXPECT_GE(f.snmp_updates_->updates.load(), 3);
}

// The device's agent is replaced in place: another engine, the same persistent
// state, and the user it refused before. The probe's client, which learnt the
// old engine, is answered by the new one.
TEST(MonitorTest, SnmpV3ProbeIsAnsweredByAReplacedAgent) {
  // engine-a starts with no users, so it refuses u_late. Probes at 20–80 s fail, and the one at 80
  // s is the first past the grace, giving a suspend. Restarted as engine-b with the user, it
  // answers the probe at 100 s.
  const snmplib::testing::PeerUser user{"u_late", "SHA", ""};
  snmplib::testing::SnmpdPeer agent({}, 0, "engine-a");
  ASSERT_TRUE(agent.Running()) << "snmpd did not start";
  auto cfg = SnmpDevice(agent.Port());
  config::Snmp& snmp = *cfg->Config.Snmp;
  snmp.Version = config::Version::V3;
  snmp.Timeout = 2s;
  snmp.Retries = 1;
  snmp.Username = kit::secret::Secret(user.name);
  snmp.Authentication = config::Authentication{
      snmplib::AuthProtocol::SHA, kit::secret::Secret(snmplib::testing::kPeerAuthPass)};
  MonitorFixture f(cfg, feature::SNMP);
  for (int tick = 0; tick < 4; ++tick) {  // refused until down
    f.clock_.Advance(10s);
    f.clock_.BlockUntilPending(2);
    f.Tick(10s);
  }
  ASSERT_TRUE(agent.Restart({user}, "engine-b")) << "snmpd did not restart";
  f.clock_.Advance(10s);
  f.clock_.BlockUntilPending(2);
  f.Tick(10s);
  EXPECT_EQ(f.device_->Verdicts(),
            (std::vector<std::string>{"suspend snmp 80s", "resume snmp 100s"}));
}

TEST(MonitorTest, HealthCheckClientFailureEndsConstruction) {
  // An unknown transport name makes client creation fail before any request is sent.
  auto cfg = SnmpDevice(161);
  cfg->Config.Snmp->Transport.Name = "carrier-pigeon";
  const backends::LiveBackends live(kit::runtime::Runtime::Process().Blocking(),
                                    kit::runtime::Runtime::Process().Blocking(),
                                    kit::runtime::Runtime::Process().Blocking());
  // Only the SNMP settings matter here. The clock keeps its default and no pinger is given.
  auto made = runtime::Await(NewMonitor({.ctx = {},
                                         .cfg = cfg,
                                         .backends = &live,
                                         .snmp_probe_metrics_updates = nullptr,
                                         .log = {}}));
  ASSERT_FALSE(made);
  // rfind from 0 equals 0 only when the message starts with the prefix.
  EXPECT_EQ(made.error().Message().rfind("error creating health-check SNMP client: ", 0), 0u)
      << made.error();
}

TEST(MonitorTest, PingOnlyDeviceIsJudgedByEachBurst) {
  // A non-empty reason from entering the private network skips the test.
  if (const std::string& why = sorvic::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
  auto engine = sorvic::NewPinger(sorvic::DefaultConfig());
  ASSERT_TRUE(engine) << engine.error();
  probe::Pinger pinger(kit::runtime::Runtime::Process().Blocking(), engine);
  // The pinger runs under its own context and is stopped only after the fixture, and with it the
  // monitor, has ended.
  auto [pinger_ctx, stop_pinger] = runtime::WithCancel(runtime::Background());
  auto receiving = runtime::SpawnFuture(pinger.Start(pinger_ctx));

  auto cfg = std::make_shared<config::Device>();
  cfg->Name = "edge-1";
  cfg->Host = "127.0.0.1";
  config::Settings own;
  // The burst settings for both ping tests. The 5 sent checked below shows five echoes per burst.
  own.Ping = config::Ping{"", 5, 1ms, 200ms};
  cfg->Configure({&own});
  {
    MonitorFixture f(cfg, feature::Ping, &pinger);
    // The ping tick at 10 s starts a burst. Its loss is below 1, so the first verdict is a resume
    // at 10 s.
    f.clock_.Advance(10s);
    runtime::WaitFor("the first verdict", [&] { return !f.device_->Verdicts().empty(); });
    auto stats = f.monitor_->Statistics()->load();
    EXPECT_EQ(stats->PacketsSent, 5);
    EXPECT_EQ(stats->PacketLoss, 0);
    EXPECT_EQ(f.device_->ping->sent.load(), 5);

    // Echo requests go unanswered from now on, so the next burst at 20 s gives a suspend.
    ASSERT_EQ(sorvic::WriteSysctl("net/ipv4/icmp_echo_ignore_all", "1"), "");
    // The next ping tick may be moved to only once its timer is pending again.
    f.clock_.BlockUntilPending(2);
    f.clock_.Advance(10s);
    runtime::WaitFor("the second verdict", [&] { return f.device_->Verdicts().size() == 2; });
    EXPECT_EQ(f.monitor_->Statistics()->load()->PacketLoss, 1);
    EXPECT_EQ(f.device_->Verdicts(),
              (std::vector<std::string>{"resume ping 10s", "suspend ping 20s"}));
    // Restores echo replies so that later tests in the process see a normal network.
    EXPECT_EQ(sorvic::WriteSysctl("net/ipv4/icmp_echo_ignore_all", "0"), "");
  }
  stop_pinger();
  runtime::Ready(receiving, "the pinger to stop");
}

// The pinger has no engine, so its burst fails at once. Monitor::Ping logs a warning that carries
// the pinger's error and returns before storing statistics or delivering a verdict.
TEST(MonitorTest, BurstThatCannotRunJudgesNothing) {
  probe::Pinger pinger{kit::runtime::Runtime::Process().Blocking(),
                       tl::unexpected(kit::errors::New("no ICMP socket"))};
  auto cfg = std::make_shared<config::Device>();
  cfg->Name = "edge-1";
  cfg->Host = "127.0.0.1";
  config::Settings own;
  own.Ping = config::Ping{"", 5, 1ms, 200ms};
  cfg->Configure({&own});
  auto log = std::make_shared<logger::CaptureWriter>();
  MonitorFixture f(cfg, feature::Ping, &pinger, logger::Logger::New(log));
  f.clock_.Advance(10s);
  runtime::WaitFor("the failed burst's warning", [&] {
    for (const auto& entry : log->Entries()) {
      if (entry.find("pinger unavailable: no ICMP socket") != std::string::npos &&
          entry.find("ping failed") != std::string::npos) {
        return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(f.device_->Verdicts().empty());
  // The statistics are still the monitor's first, empty record.
  EXPECT_EQ(f.monitor_->Statistics()->load()->PacketsSent, 0);
}

}  // namespace
}  // namespace zendor::device
