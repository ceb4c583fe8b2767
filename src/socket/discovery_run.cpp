/*
 * Runs one requested discovery from start to final report. Launch builds one settings set per SNMP
 * credential set, all sharing the ping settings, and creates the Scanner. It also starts a
 * consumer task that turns the scanner's discovered and undiscovered queues into DiscoResult
 * updates, and a DiscoStatusClient task that sends those updates to the control endpoint. The two
 * tasks share only the bounded updates channel. RunOneDiscovery awaits the scan, bounds the
 * client's remaining calls with timers that cancel its contexts with a cause, waits for the
 * client's ended signal, and then cancels every context it made and the request's own.
 */
#include "socket/discovery_run.h"

#include <optional>

#include "config/device.h"
#include "disco/scanner.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/select.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "socket/disco_status_client.h"

namespace zendor::socket {
namespace {

namespace errors = kit::errors;
namespace runtime = kit::runtime;
using Clock = runtime::Clock;

// Yields an empty name when the device has no SNMP config, so such a device is still reported,
// just without a credential name.
std::string CredentialName(const config::Device& device) {
  return device.Config.Snmp ? device.Config.Snmp->CredentialName : std::string();
}

std::string DescribeSnmp(const config::Snmp& snmp) {
  // Optional fields print "nil" when absent. Authentication and Privacy below are reduced to
  // "(set)" or "nil", so their contents never reach this log line.
  const auto secret = [](const std::optional<kit::secret::Secret>& value) {
    return value ? fmt::format("{}", *value) : std::string("nil");
  };
  return fmt::format(
      "schema.Snmp{{Version:{}, Port:{}, Transport:{:?}, Timeout:{}, Retries:{}, Workers:{}, "
      "Community:{}, Username:{}, Authentication:{}, Privacy:{}, ContextName:{}, "
      "CredentialName:{:?}}}",
      static_cast<int>(snmp.Version), snmp.Port, snmp.Transport.Name, snmp.Timeout.count(),
      snmp.Retries, snmp.Workers, secret(snmp.Community), secret(snmp.Username),
      snmp.Authentication ? "(set)" : "nil", snmp.Privacy ? "(set)" : "nil",
      secret(snmp.ContextName), snmp.CredentialName);
}

// The default layer's ping settings are used only when present with a positive timeout. Otherwise
// the fallback layer's are used, else the built-in defaults. Example: a default Ping with Timeout
// 0 falls through to the fallback layer.
config::Ping PingSettings(const config::SettingsLayers& layers) {
  if (layers.Default.Ping && layers.Default.Ping->Timeout.count() > 0) return *layers.Default.Ping;
  return layers.Fallback.Ping.value_or(config::DefaultPingSettings());
}

// The tests match this message's prefix to count updates. The never-answered-endpoint test checks
// that each counted update is later logged as failed or given up.
void LogUpdate(const DiscoResult& result) {
  logger::Debugf(
      "discovery id {}: # addresses {} discovered {} unused {} complete {}, cancelled {}, "
      "errors {}",
      result.Id, result.NumAddresses, result.NumDiscovered, result.NumUnused, result.Complete,
      result.Cancelled, fmt::join(result.Errors, " "));
}

void LogGivenUp(const DiscoResult& result) {
  // Logs exactly one lost update under the "updates" key, so tests can sum these entries with the
  // status client's failure entries, which may carry several.
  logger::Warn("discovery status updates given up", "id", result.Id, "updates", 1);
}

// Waits while the queue is full; false (logged) when ctx ends first or the
// status client has ended.
runtime::Task<bool> SendUpdate(runtime::Context ctx, runtime::Channel<DiscoResult>& updates,
                               const DiscoResult& result) {
  // Logged before the send, so an update that is then given up has already been counted in the
  // log.
  LogUpdate(result);
  auto send = updates.Send(std::move(ctx), result);
  // Suspends while the channel is full; a set error means the send was not queued.
  errors::Error err = co_await std::move(send);
  if (err) LogGivenUp(result);
  co_return !err;
}

void StartConsumer(runtime::Context ctx, std::shared_ptr<InternalDiscoveryRequest> req,
                   const disco::DiscoverySettings& settings, runtime::Channel<DiscoResult> updates,
                   const Clock& clock) {
  // The task captures req and the queue handles by value so they outlive this call, but it
  // captures clock by reference, so the clock must outlive the task. Passing req->cancel as
  // end_scan means a wedged discovery cancels the whole request, scan included.
  runtime::StartLabeledTask(
      std::move(ctx), {{"role", "consume-polled-devices"}, {"origin", "runOneDiscovery"}},
      [req, discovered = settings.Discovered, undiscovered = settings.Undiscovered, updates,
       &clock](runtime::Context ctx) -> runtime::Task<void> {
        auto consume =
            ConsumePolledDevices(ctx, *req, discovered, undiscovered, updates, req->cancel, clock);
        co_await std::move(consume);
      });
}

void StartStatusClient(runtime::Context ctx, runtime::Context final_ctx,
                       std::shared_ptr<InternalDiscoveryRequest> req,
                       const DiscoveryEnvironment& env, runtime::Channel<DiscoResult> updates,
                       runtime::Signal ended) {
  // The client gets two contexts: ctx for the progress calls and final_ctx for the final one.
  // RunOneDiscovery cancels each separately; kStatusReportDeadline bounds every single call.
  auto client =
      std::make_shared<DiscoStatusClient>(*env.status_calls, ctx, std::move(final_ctx),
                                          env.endpoint, updates, kStatusReportDeadline, *env.clock);
  runtime::StartLabeledTask(std::move(ctx),
                            {{"role", "disco-result-client"}, {"origin", "runOneDiscovery"}},
                            [client, req, ended](runtime::Context) -> runtime::Task<void> {
                              // The client raises ended when it stops, which is what
                              // RunOneDiscovery waits on.
                              auto start = client->Start(*req, ended);
                              co_await std::move(start);
                            });
}

// Why the status client's calls were given up.
errors::Error AfterScan() {
  // The duration shown is kStatusReportsAfterScan: 1 s plus two 5 s deadlines, 11 s by the
  // header's constants.
  return errors::Errorf("given up {} after the scan ended",
                        kit::gotext::FormatDuration(kStatusReportsAfterScan));
}
errors::Error AfterCancel() {
  // Same 11 s bound, used as the cause when the final update's context is cancelled after a cancel
  // or the process stop.
  return errors::Errorf("given up {} after the discovery was cancelled or the process stopped",
                        kit::gotext::FormatDuration(kStatusReportsAfterScan));
}

}  // namespace

// A single loop selects over ctx's end, the two queues, and a timer set to the earlier of the next
// update tick and the next progress check. Queue arrivals only count; the timer path sends updates
// and detects completion or a stall.
runtime::Task<void> ConsumePolledDevices(runtime::Context ctx, const InternalDiscoveryRequest& req,
                                         disco::DiscoveredQueue discovered,
                                         disco::UndiscoveredQueue undiscovered,
                                         runtime::Channel<DiscoResult> updates,
                                         runtime::CancelFunc end_scan, const Clock& clock) {
  const std::string& id = req.req.id();
  logger::Infof("discovery request {} started", id);
  DiscoResult result;
  result.Id = id;
  // Completion means discovered plus unused equals this count. A count that never matches what the
  // scanner hands over ends as wedged after a minute instead.
  result.NumAddresses = req.address_count;
  // The scanned total seen at the last progress check, compared at the next check to detect a
  // stall.
  std::int64_t mark = 0;
  const Clock::TimePoint start = clock.Now();
  // Both deadlines start from the same instant: updates at 1 s, 2 s and so on, and the first
  // progress check at 60 s.
  Clock::TimePoint next_tick = start + kStatusUpdateFrequency;
  Clock::TimePoint next_check = start + kProgressCheckFrequency;

  for (;;) {
    std::optional<std::shared_ptr<config::Device>> found;
    std::optional<disco::UndiscoveredDevice> unanswered;
    runtime::Select select;
    const std::size_t stopped = select.Done(ctx);
    const std::size_t on_found = select.Receive(discovered, found);
    const std::size_t on_unanswered = select.Receive(undiscovered, unanswered);
    select.Until(clock, std::min(next_tick, next_check));
    auto wait = select.Wait();
    const std::size_t fired = co_await std::move(wait);

    // TrySend does not wait, so the cancelled consumer never blocks on a full channel. This update
    // carries Cancelled rather than Complete.
    if (fired == stopped) {
      result.Cancelled = true;
      LogUpdate(result);
      // The consumer's context has ended: the status client folds what is
      // queued, so the queue has room unless the client has ended.
      if (!updates.TrySend(result)) LogGivenUp(result);
      logger::Infof("discovery id {} cancelled, discovered {}, unused/unresponsive {}", id,
                    result.NumDiscovered, result.NumUnused);
      co_return;
    }
    if (fired == on_found) {
      const std::shared_ptr<config::Device>& device = *found;
      logger::Debugf("discovery {} found: {{Name:{} Host:{} SysObjectId:{} Group:{}}}", id,
                     device->Name, device->Host, device->SysObjectId, device->Group);
      // Found devices accumulate until an update carrying them has been queued, then are cleared
      // below.
      ++result.NumDiscovered;
      result.DiscoveredDevices.push_back(DiscoveredDevice{
          device->Name, device->Host, device->SysObjectId, device->Group, CredentialName(*device)});
      // Found devices are only reported; none is added to monitoring.
      logger::Infof("discovery id {} not adding {} to monitoring, AddImmediately was false", id,
                    device->Name);
      continue;
    }
    if (fired == on_unanswered) {
      logger::Debugf("discovery id {}, address not responding: {{Addr:{}}}", id,
                     unanswered->Addr);
      ++result.NumUnused;
      continue;
    }

    // Reached only when the timer case fired.
    const Clock::TimePoint now = clock.Now();
    if (now >= next_tick) {
      // Rescheduled from now rather than from the old tick, so a late wake-up sends one update,
      // not a burst of catch-up ones.
      next_tick = now + kStatusUpdateFrequency;
      // Example: 5 addresses with 2 discovered and 3 unused makes 5, so this update is the
      // complete one. Completion is only noticed at a tick, up to a second after the last answer.
      if (result.NumDiscovered + result.NumUnused == result.NumAddresses) result.Complete = true;
      auto send = SendUpdate(ctx, updates, result);
      const bool sent = co_await std::move(send);
      // Ends after the complete update whether or not it was queued. A failed send was already
      // logged as given up.
      if (result.Complete) {
        logger::Infof("discovery id {} finished, discovered {}, unused/unresponsive {}", id,
                      result.NumDiscovered, result.NumUnused);
        co_return;
      }
      // Devices not handed over go with the next update.
      if (sent) result.DiscoveredDevices.clear();
    }
    if (now >= next_check) {
      next_check = now + kProgressCheckFrequency;
      const std::int64_t scanned = result.NumDiscovered + result.NumUnused;
      // Example: with mark 0 and no answer for a minute, scanned is still 0, giving "0 of 4
      // scanned so far" for a /30. The fixed "1m" text matches kProgressCheckFrequency.
      if (scanned == mark) {
        const std::string text = fmt::format(
            "discovery id {} wedged, no additional IPs scanned in last {}, {} of {} scanned so far",
            id, "1m", scanned, result.NumAddresses);
        logger::Warn(text);
        // Flagged complete so it is the discovery's final update, with the wedged text also
        // carried in Errors.
        result.Complete = true;
        result.Errors.push_back(text);
        auto send = SendUpdate(ctx, updates, result);
        co_await std::move(send);
        // The workers would otherwise wait on full queues until a cancel.
        end_scan();
        co_return;
      }
      logger::Debugf(
          "discovery id {} continuing, {} IPs scanned in last {}, {} of {} scanned so far", id,
          scanned - mark, "1m", scanned, result.NumAddresses);
      // The next check measures progress from this total.
      mark = scanned;
    }
  }
}

namespace {

// The parts of a running discovery that its task awaits.
struct RunningDiscovery {
  // Created here; RunOneDiscovery starts it once Launch returns.
  std::shared_ptr<disco::Scanner> scanner;
  // Raised by the status client when it ends; RunOneDiscovery waits on it.
  runtime::Signal client_ended;
  runtime::CancelFunc cancel_consumer;
  // Cancels the progress calls' context, with a cause that is logged for what the client still
  // holds.
  runtime::CancelCauseFunc cancel_client;
  // Cancels the final update's context; its timer is armed only after a cancel or the stop.
  runtime::CancelCauseFunc cancel_final;
};

// Logs the request with each SNMP set described, builds the settings, and starts the consumer and
// status client tasks. The scan itself is left for the caller to start.
RunningDiscovery Launch(const std::shared_ptr<InternalDiscoveryRequest>& req,
                        const DiscoveryEnvironment& env) {
  logger::Infof(
      "received discovery request {}: &InternalDiscoveryRequest{{ranges:{}, "
      "addressCount:{}, cluster:{}}}",
      req->req.id(), req->ranges.size(), req->address_count, req->cluster.Name);
  for (std::size_t i = 0; i < req->snmp_settings.size(); ++i) {
    logger::Infof("discovery request snmp settings {}: {}", i, DescribeSnmp(req->snmp_settings[i]));
  }

  const config::Ping ping = PingSettings(env.settings);
  std::vector<config::Settings> sets;
  // One settings entry per credential set, in the request's order, each with the same ping
  // settings.
  for (const config::Snmp& snmp : req->snmp_settings) sets.push_back({ping, snmp, {}, {}});
  auto configurator = std::make_shared<Configurator>(std::move(sets));
  disco::DiscoverySettings settings = disco::NewDiscoverySettings(
      env.files, "", std::chrono::nanoseconds(0), req->workers, configurator);

  RunningDiscovery running;
  running.scanner = std::make_shared<disco::Scanner>(req->cluster, settings, *env.clock);
  // Bounded at disco::kQueueCapacity. The consumer sends into it and the status client receives
  // from it.
  runtime::Channel<DiscoResult> updates(disco::kQueueCapacity);
  // Derived from the request's context, so a cancel of the request ends the consumer, which then
  // queues the cancelled update.
  auto [consumer_ctx, cancel_consumer] = runtime::WithCancel(req->ctx);
  running.cancel_consumer = cancel_consumer;
  StartConsumer(consumer_ctx, req, settings, updates, *env.clock);
  // Both client contexts derive from Background, not from the request, so a cancel does not cut
  // the reports short; only the timers and the cleanup below cancel them.
  auto [client_ctx, cancel_client] = runtime::WithCancelCause(runtime::Background());
  running.cancel_client = cancel_client;
  auto [final_ctx, cancel_final] = runtime::WithCancelCause(runtime::Background());
  running.cancel_final = cancel_final;
  StartStatusClient(client_ctx, final_ctx, req, env, updates, running.client_ended);
  return running;
}

}  // namespace

runtime::Task<void> RunOneDiscovery(std::shared_ptr<InternalDiscoveryRequest> req,
                                    DiscoveryEnvironment env) {
  RunningDiscovery running = Launch(req, env);
  // Runs on the request's context, so a cancel, the stop, or a wedged consumer's end_scan ends the
  // scan.
  auto scan = running.scanner->Start(req->ctx, env.prober);
  co_await std::move(scan);
  // The progress updates have the call in flight and the final update's
  // tick; past that their calls are cancelled and what the client holds is
  // logged as given up. The final update still goes: a complete discovery's
  // waits for a thread as long as other discoveries hold them, its call
  // bounded once it has one.
  const runtime::Timer give_up = env.clock->AfterFunc(
      kStatusReportsAfterScan, [cancel = running.cancel_client] { cancel(AfterScan()); });
  // Returns false when the request's context ended before the client did.
  auto ended = running.client_ended.Wait(req->ctx);
  if (!co_await std::move(ended)) {
    // A cancel or the stop: the final update has as long as the others.
    const runtime::Timer final_give_up = env.clock->AfterFunc(
        kStatusReportsAfterScan, [cancel = running.cancel_final] { cancel(AfterCancel()); });
    // Waits on Background, so this ends only when the client does, which final_give_up bounds to
    // 11 s.
    auto client_ended = running.client_ended.Wait(runtime::Background());
    co_await std::move(client_ended);
  }
  logger::Debugf("finished handling discovery request {}", req->req.id());
  // Runs only after the client has ended; each context is cancelled to release it, and the
  // request's own context last, as the header promises.
  running.cancel_client({});
  running.cancel_final({});
  running.cancel_consumer();
  req->cancel();
}

}  // namespace zendor::socket
