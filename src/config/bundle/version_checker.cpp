/*
 * Runs the background version check. StartVersionChecker counts one failure up front and starts a
 * labeled task, which on every tick queries the backend until one answer arrives. A matching
 * version closes the load signal; a different one calls watch.Exit. The profile-check signal is
 * tied to the task's end through CloseOnTaskEnd, alongside the ticker.
 */
#include "config/bundle/version_checker.h"

#include "config/bundle/device_profile_query.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "ticker/ticker.h"

namespace zendor::config {

namespace runtime = kit::runtime;

namespace {

runtime::Task<void> CheckVersion(runtime::Context ctx, BundleWatch watch, std::string local) {
  ticker::Ticker ticks = ticker::New(ticker::Interval(kBackgroundInterval), *watch.Backend.Clock);
  const CloseOnTaskEnd finished{ticks, watch.Load.ProfileCheckFinished};
  auto start = ticks.Start(ctx);
  co_await std::move(start);

  DeviceProfileConfig answer;
  while (true) {
    auto tick = ticks.C().Receive(ctx);
    const auto ticked = co_await std::move(tick);
    // Cancellation returns without closing the load signal, so a waiting reconciler stays blocked
    // until its own ctx ends.
    if (!ticked) {
      logger::Info(
          "stopping background device profile bundle version checker due to context "
          "cancellation");
      co_return;
    }
    logger::Debug("performing background check for device profile bundle updates");
    auto query = GetDeviceProfile(ctx, watch.Backend);
    auto result = co_await std::move(query);
    if (result) {
      answer = std::move(*result);
      break;
    }
    // A stop is no failed check; the next receive sees it.
    if (ctx.Err()) continue;
    logger::Warn("background device profile bundle version check failed - will retry", "error",
                 result.error().Message());
    watch.Metrics->DeviceProfileVersionCheckFailures.Inc();
  }

  logger::Info("background device profile bundle version check succeeded", "remote_version",
               answer.Version, "local_version", local);
  if (answer.Version == local) {
    logger::Info("device profile bundle is up-to-date, stopping background checker", "version",
                 local);
    watch.Load.DeviceProfileBundleLoadIsFinishedOrUnneeded();
    co_return;
  }
  logger::Info("exiting zendor due to outdated device profile bundle - restart required",
               "local_version", local, "remote_version", answer.Version, "action_required",
               "restart_zendor");
  // The load signal is left open on this path.
  watch.Exit();
}

}  // namespace

void StartVersionChecker(runtime::Context ctx, BundleWatch watch, std::string local_version) {
  // Counted before the caller goes on: the start itself is a failed check.
  logger::Info("starting background device profile bundle version checker", "check_interval",
               kit::gotext::FormatDuration(kBackgroundInterval), "local_version", local_version);
  watch.Metrics->DeviceProfileVersionCheckFailures.Inc();
  runtime::StartLabeledTask(
      std::move(ctx),
      {{"role", "background-device-profile-version-checker"}, {"origin", "DeviceProfileBundle"}},
      [watch = std::move(watch), local = std::move(local_version)](runtime::Context task_ctx) {
        // watch and local are passed by value, so the coroutine frame holds its own copies rather
        // than references into the lambda.
        return CheckVersion(std::move(task_ctx), watch, local);
      });
}

}  // namespace zendor::config
