#include "device/monitor.h"

#include <mutex>

#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/task_registry.h"
#include "snmp/client/pool.h"

namespace zendor::device {

namespace errors = kit::errors;
namespace runtime = kit::runtime;
using namespace std::chrono_literals;

namespace {

constexpr auto kSnmpPeriod = 20s;
constexpr auto kPingPeriod = 10s;
// An SNMP device is down only after this long without an answer.
constexpr auto kSnmpGrace = 60s;
const snmp::OID kReachabilityOID("1.3.6.1.2.1.1.2.0");

// The device's configuration with a pool of one worker, for making the
// probe's client: the probe sends one request at a time. Null when the
// device's own pool already has one worker, so that it is shared, not copied.
std::shared_ptr<const config::Device> SingleWorkerConfig(const config::Device& cfg) {
  if (!cfg.Config.Snmp || !cfg.Config.Snmp->IsEnabled() || cfg.Config.Snmp->Workers == 1) {
    return nullptr;
  }
  auto copy = std::make_shared<config::Device>(cfg);
  copy->Config.Snmp->Workers = 1;
  return copy;
}

// The loop's two schedules share one wake-up: a due probe kind raises its
// flag, so a tick that falls due while the loop is busy waits for it, once,
// and ticks that fall due together are all seen.
struct Schedule {
  explicit Schedule(const runtime::Clock& c) : clock(c) {}

  const runtime::Clock& clock;
  const runtime::Channel<bool> wake{1};
  std::atomic<bool> snmpDue{false};
  std::atomic<bool> pingDue{false};
  std::mutex mu;  // guards stopped and the timers
  bool stopped = false;
  runtime::Timer snmpTimer;
  runtime::Timer pingTimer;
};

using Flag = std::atomic<bool> Schedule::*;
using TimerOf = runtime::Timer Schedule::*;

// Raises flag at due and then once every period; a late tick skips the ticks
// it missed.
void Arm(const std::shared_ptr<Schedule>& schedule, Flag flag, TimerOf timer,
         std::chrono::nanoseconds period, runtime::Clock::TimePoint due) {
  const auto now = schedule->clock.Now();
  if (due <= now) due += period * ((now - due) / period + 1);
  std::weak_ptr<Schedule> weak = schedule;
  std::lock_guard lock(schedule->mu);
  if (schedule->stopped) return;
  (*schedule).*timer = schedule->clock.AfterFunc(due - now, [weak, flag, timer, period, due] {
    auto schedule = weak.lock();
    if (!schedule) return;
    ((*schedule).*flag).store(true);
    schedule->wake.TrySend(true);
    Arm(schedule, flag, timer, period, due + period);
  });
}

void Stop(Schedule& schedule) {
  // Destroyed outside the lock, which their functions take.
  runtime::Timer snmp, ping;
  {
    std::lock_guard lock(schedule.mu);
    schedule.stopped = true;
    snmp = std::move(schedule.snmpTimer);
    ping = std::move(schedule.pingTimer);
  }
}

}  // namespace

Monitor::Monitor(std::shared_ptr<const config::Device> config,
                 std::shared_ptr<snmp::client::Pool> client, const probe::Pinger* pinger,
                 const runtime::Clock& clock, logger::Logger log)
    : config_(std::move(config)),
      client_(std::move(client)),
      live_at_(clock.Now()),
      stats_(std::make_shared<ProbeStatisticsHolder>(
          std::make_shared<const probe::ProbeStatistics>())),
      pinger_(pinger),
      clock_(clock),
      logger_(std::move(log)) {}

runtime::Task<errors::Result<std::shared_ptr<Monitor>>> NewMonitor(MonitorOptions o) {
  std::shared_ptr<snmp::client::Pool> client;
  if (o.cfg->Config.Snmp && o.cfg->Config.Snmp->IsEnabled()) {
    // Lives only while the client is made.
    const auto single = SingleWorkerConfig(*o.cfg);
    auto make =
        o.backends->MakeNewClient(o.ctx, single ? *single : *o.cfg, nullptr,
                                  o.snmp_probe_metrics_updates, "snmp-client-monitor", o.log);
    auto pool = co_await std::move(make);
    if (!pool) {
      co_return tl::unexpected(
          errors::Errorf("error creating health-check SNMP client: {}", pool.error()));
    }
    client = std::move(*pool);
  }
  co_return std::make_shared<Monitor>(o.cfg, std::move(client), o.pinger, *o.clock,
                                      std::move(o.log));
}

runtime::Task<void> Monitor::Start(runtime::Context ctx, std::shared_ptr<DeviceLike> device) {
  const bool snmp = device->HasFeature(feature::SNMP);
  const bool ping = device->HasFeature(feature::Ping);
  logger_.Info("task started", "role", "monitor", "ping-enabled", ping, "snmp-enabled", snmp);
  auto schedule = std::make_shared<Schedule>(clock_);
  const auto now = clock_.Now();
  Arm(schedule, &Schedule::snmpDue, &Schedule::snmpTimer, kSnmpPeriod, now + kSnmpPeriod);
  Arm(schedule, &Schedule::pingDue, &Schedule::pingTimer, kPingPeriod, now + kPingPeriod);
  for (;;) {
    auto wake = schedule->wake.Receive(ctx);
    std::optional<bool> woken = co_await std::move(wake);
    if (!woken) break;
    if (schedule->pingDue.exchange(false) && ping) {
      // A burst runs beside the loop, which never waits for it.
      runtime::StartLabeledTask(
          ctx, {{"role", "ping-monitor"}, {"device", device->GetName()}, {"origin", "monitor.Start"}},
          [self = shared_from_this(), device](runtime::Context c) { return self->Ping(c, device); });
    }
    if (!schedule->snmpDue.exchange(false) || !snmp) continue;
    std::shared_ptr<probe::ProbeStatistics> stats;
    auto probe = GetSysObjectIdWithStats(stats);
    errors::Error err = co_await std::move(probe);
    // A probe cut short by the device's end judges nothing.
    if (ctx.Err()) break;
    const auto probed = clock_.Now();
    if (!err) {
      live_at_ = probed;
      Deliver(*device, kProbeSNMP, true);
    } else if (probed - live_at_ > kSnmpGrace) {
      Deliver(*device, kProbeSNMP, false);
    }
    // Published once the probe is judged: whoever sees its figures sees its verdict too.
    stats_->store(std::move(stats));
  }
  Stop(*schedule);
  logger_.Info("task stopped", "role", "monitor", "ping-enabled", ping, "snmp-enabled", snmp);
}

runtime::Task<errors::Error> Monitor::GetSysObjectIdWithStats(
    std::shared_ptr<probe::ProbeStatistics>& stats) {
  const auto start = clock_.Now();
  auto get = client_->Get(kReachabilityOID);
  auto reply = co_await std::move(get);
  const std::chrono::nanoseconds rtt = clock_.Now() - start;
  const std::int64_t received = reply.Err ? 0 : 1;
  const double sent = reply.Metrics.PacketsSent;
  stats = std::make_shared<probe::ProbeStatistics>();
  stats->PacketsRecv = received;
  stats->PacketsSent = static_cast<std::int64_t>(sent);
  stats->PacketLoss = sent > 0 ? 100 - 100 * static_cast<double>(received) / sent : 0;
  stats->Rtts = {rtt};
  stats->MinRtt = stats->MaxRtt = stats->AvgRtt = rtt;
  co_return reply.Err;
}

runtime::Task<void> Monitor::Ping(runtime::Context ctx, std::shared_ptr<DeviceLike> device) {
  const config::Ping& settings = *config_->Config.Ping;
  auto burst = pinger_->Ping(ctx, config_->Host, settings.Count, settings.Interval,
                             settings.Timeout);
  auto stats = co_await std::move(burst);
  if (!stats) {
    logger_.Warn("ping failed", "error", stats.error(), "device", config_->Host);
    co_return;
  }
  // A burst cut short by the device's end judges nothing.
  if (ctx.Err()) co_return;
  auto published = std::make_shared<const probe::ProbeStatistics>(std::move(*stats));
  stats_->store(published);
  logger_.Debug("pinger done", "sent", published->PacketsSent, "recv", published->PacketsRecv,
                "avgrtt", published->AvgRtt);
  auto health = device->GetHealthMetrics(kProbePing);
  if (!health) {
    logger_.Error("ping health metrics not found", health.error());
  } else if (*health) {
    (*health)->Update(published->Rtts, published->PacketsSent, published->PacketsRecv,
                      std::nullopt);
  }
  if (!device->IsEnabled(kProbeSNMP)) Deliver(*device, kProbePing, published->PacketLoss < 1);
}

void Monitor::Deliver(DeviceLike& device, std::string_view kind, bool up) {
  const std::uint64_t to = up ? 0 : 1;
  std::uint64_t from = up ? 1 : 0;
  bool unseen = false;
  if (seen_status_.compare_exchange_strong(unseen, true)) {
    status_.store(to);
  } else if (!status_.compare_exchange_strong(from, to)) {
    return;
  }
  if (up) {
    device.Resume(kind);
  } else {
    device.Suspend(kind);
  }
}

}  // namespace zendor::device
