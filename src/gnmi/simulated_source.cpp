/*
 * Serves a device's recorded gNMI responses from memory in place of a live connection. Subscribe
 * takes the request's paths and starts one ResponseReplayer task per path that is not already
 * running. Each task pushes that path's recordings into the shared sub_chan_ queue, which
 * ReadSubscriptions hands out. The Replays block is held through a shared_ptr, so the tasks and
 * the target share the running map, the state text and the wait group. Close cancels every
 * replayer and waits on that group. SubscribeOnce does not use the tasks and returns the
 * recordings directly.
 */
#include "gnmi/simulated_source.h"

#include "gnmi/gnmi.pb.h"
#include "gnmi/subscription.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"

namespace zendor::gnmi {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

// responses_ keeps a reference into the caller's SimulatedPaths, so nothing is copied and that map
// must outlive the replayer. The log context records the sample interval as a plain count of
// nanoseconds.
ResponseReplayer::ResponseReplayer(std::string subscription_name, std::string path,
                                   std::chrono::nanoseconds sample_interval,
                                   const Responses& responses, runtime::CancelFunc cancel,
                                   const logger::Logger& log)
    : subscription_name_(std::move(subscription_name)),
      path_(std::move(path)),
      sample_interval_(sample_interval),
      responses_(responses),
      cancel_(std::move(cancel)),
      log_(log.Context({"subscription", subscription_name_, "path", path_, "sample_interval",
                        std::to_string(sample_interval.count())})) {}

runtime::Task<void> ResponseReplayer::Replay(runtime::Context ctx, const runtime::Clock& clock,
                                             runtime::Channel<gnmilib::SubscribeResponse> queue) {
  log_.Info("response replayer started", "role", "response-replayer", "subscription",
            subscription_name_, "path", path_, "sample_interval", sample_interval_);
  // Each pass of this loop is one round that sends every recording in order. A 10s interval with
  // three recordings sends three responses at once and three more after each 10s sleep.
  for (bool again = true; again;) {
    for (const gnmilib::Response& response : responses_) {
      auto send = queue.Send(ctx, {subscription_name_, response});
      // A true result from Send abandons the rest of this round. Whether the loop goes on is then
      // decided only by the Sleep below, which is given the same ctx.
      if (co_await std::move(send)) break;
    }
    // With no positive interval there is a single round. The task then parks until ctx ends, so it
    // stays in the running map and in the wait group until it is cancelled.
    if (sample_interval_.count() <= 0) {
      auto done = ctx.Done();
      co_await std::move(done);
      break;
    }
    auto sleep = clock.Sleep(ctx, sample_interval_);
    // Sleep on the injected clock returns true when ctx ends first, which stops the loop. Tests
    // drive it with a manual clock.
    again = !(co_await std::move(sleep));
  }
  log_.Info("response replayer stopped", "role", "response-replayer", "subscription",
            subscription_name_, "path", path_, "sample_interval", sample_interval_);
}

SimulatedStreamingTelemetrySource::SimulatedStreamingTelemetrySource(gnmilib::TargetConfig config,
                                                                     const SimulatedPaths& data,
                                                                     logger::Logger log,
                                                                     const runtime::Clock& clock)
    : config_(std::move(config)), data_(data), log_(std::move(log)), clock_(clock) {}

runtime::Task<errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
SimulatedStreamingTelemetrySource::Capabilities(runtime::Context) {
  auto response = std::make_shared<::gnmi::CapabilityResponse>();
  response->set_gnmi_version("simulated v0.0.1");
  co_return response;
}

runtime::Task<errors::Error> SimulatedStreamingTelemetrySource::Close() {
  // The local copy keeps the Replays block alive for the whole coroutine.
  auto replays = replays_;
  {
    std::lock_guard lock(replays->mu);
    for (const auto& [path, replayer] : replays->running) replayer->Cancel();
  }
  // This wait happens outside mu because each finishing task locks mu before calling wg.Done.
  // Waiting while holding mu would stop those tasks from ever finishing.
  auto wait = replays->wg.Wait();
  co_await std::move(wait);
  std::lock_guard lock(replays->mu);
  replays->running.clear();
  replays->state = "SHUTDOWN";
  co_return errors::Error();
}

// Reads "" until CreateClient runs, then "READY", and "SHUTDOWN" after Close.
std::string SimulatedStreamingTelemetrySource::ConnState() {
  std::lock_guard lock(replays_->mu);
  return replays_->state;
}

runtime::Task<errors::Error> SimulatedStreamingTelemetrySource::CreateClient(runtime::Context) {
  std::lock_guard lock(replays_->mu);
  replays_->state = "READY";
  co_return errors::Error();
}

std::string SimulatedStreamingTelemetrySource::GetAddress() { return config_.Address; }

std::pair<runtime::Channel<gnmilib::SubscribeResponse>, runtime::Channel<gnmilib::TargetError>>
SimulatedStreamingTelemetrySource::ReadSubscriptions() {
  return {sub_chan_, err_chan_};
}

runtime::Task<void> SimulatedStreamingTelemetrySource::Subscribe(
    runtime::Context ctx, std::shared_ptr<const ::gnmi::SubscribeRequest> request,
    std::string name) {
  for (const ::gnmi::Subscription& subscription : request->subscribe().subscription()) {
    // The key is the text form of the path. Data keys therefore follow PathToString, so "/system"
    // in a request looks up "system".
    std::string key = PathToString(subscription.has_path() ? &subscription.path() : nullptr);
    // gNMI sample intervals are in nanoseconds, so the field converts directly.
    std::chrono::nanoseconds interval(subscription.sample_interval());
    auto recorded = data_.find(key);
    if (recorded == data_.end()) {
      log_.Fatal("no simulated data for path", errors::Error(), "path", key, "subscription", name);
    }
    std::shared_ptr<ResponseReplayer> replayer;
    runtime::Context replay_ctx;
    {
      std::lock_guard lock(replays_->mu);
      // The check and the insert below happen under one lock, so the same path never gets two
      // replayers. A later subscription under another name only logs and shares the one that is
      // already running.
      if (replays_->running.contains(key)) {
        log_.Info("subscription already exists for path", "path", key, "subscription", name);
        continue;
      }
      // Each replay gets its own child context. Cancelling it through the replayer ends only that
      // task, while cancelling the subscriber's ctx ends all of its tasks.
      auto [child, cancel] = runtime::WithCancel(ctx);
      replay_ctx = child;
      replayer = std::make_shared<ResponseReplayer>(name, key, interval, recorded->second,
                                                    cancel, log_);
      replays_->running.emplace(key, replayer);
      // The count goes up before the task starts, so a Close that runs in between still waits for
      // this replay.
      replays_->wg.Add(1);
    }
    runtime::StartLabeledTask(
        replay_ctx,
        {{"role", "response-replayer"},
         {"subscription", name},
         {"path", key},
         {"sample_interval", kit::gotext::FormatDuration(interval)},
         {"origin", "simulated_streaming_telemetry_source"}},
        [replays = replays_, replayer, key, queue = sub_chan_,
         &clock = clock_](runtime::Context task_ctx) -> runtime::Task<void> {
          auto replay = replayer->Replay(task_ctx, clock, queue);
          co_await std::move(replay);
          {
            std::lock_guard lock(replays->mu);
            auto it = replays->running.find(key);
            // Only the entry this replayer put in is removed. If Close cleared the map and a new
            // Subscribe has since put in a fresh replayer for the key, that one is left alone.
            if (it != replays->running.end() && it->second == replayer) replays->running.erase(it);
          }
          replays->wg.Done();
        });
  }
  co_return;
}

runtime::Task<errors::Result<Responses>> SimulatedStreamingTelemetrySource::SubscribeOnce(
    runtime::Context, std::shared_ptr<const ::gnmi::SubscribeRequest> request) {
  Responses responses;
  // Every path is looked up first, so an unrecorded path is an error in any mode.
  for (const ::gnmi::Subscription& subscription : request->subscribe().subscription()) {
    std::string key = PathToString(subscription.has_path() ? &subscription.path() : nullptr);
    auto recorded = data_.find(key);
    if (recorded == data_.end()) {
      co_return tl::unexpected(errors::Errorf("no simulated data for path '{}'", key));
    }
    // Recordings are appended in request order. Two paths with three and one recordings give four
    // responses.
    responses.insert(responses.end(), recorded->second.begin(), recorded->second.end());
  }
  // Any mode other than ONCE yields an empty list, even though every path was found.
  if (request->subscribe().mode() != ::gnmi::SubscriptionList::ONCE) co_return Responses{};
  co_return responses;
}

errors::Result<std::unique_ptr<StreamingTelemetryTarget>>
SimulatedStreamingTelemetrySourceFactory::NewStreamingTelemetrySource(const TargetOptions& options) {
  // Every target made here shares the factory's data and clock by reference.
  return std::make_unique<SimulatedStreamingTelemetrySource>(TargetConfigOf(options), data_, log_,
                                                             clock_);
}

}  // namespace zendor::gnmi
