/*
 * Runs the background retry of a bundle download as a labeled task. StartBackgroundDownloader
 * logs, counts one failure and starts DownloadInBackground. That coroutine ticks on the backend's
 * clock, skips the first tick, and downloads target's bundle on each later tick. A success calls
 * watch.Exit and ends the task; a failure is logged and counted. The CloseOnTaskEnd guard closes
 * the load signal on every return path.
 */
#include "config/bundle/background_downloader.h"

#include "config/bundle/bundle_download.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "ticker/ticker.h"

namespace zendor::config {

namespace runtime = kit::runtime;

namespace {

runtime::Task<void> DownloadInBackground(runtime::Context ctx, BundleWatch watch, std::string path,
                                         DeviceProfileConfig target) {
  ticker::Ticker ticks = ticker::New(ticker::Interval(kBackgroundInterval), *watch.Backend.Clock);
  const CloseOnTaskEnd finished{ticks, watch.Load.DeviceProfileBundleLoadFinishedOrUnneeded};
  auto start = ticks.Start(ctx);
  co_await std::move(start);

  // The first tick is awaited and discarded, so the first download comes two intervals after the
  // start; no tick here means ctx ended.
  auto first = ticks.C().Receive(ctx);
  const auto first_tick = co_await std::move(first);
  if (!first_tick) {
    logger::Info(
        "stopping background device profile bundle downloader due to early context "
        "cancellation");
    co_return;
  }
  while (true) {
    auto tick = ticks.C().Receive(ctx);
    const auto ticked = co_await std::move(tick);
    if (!ticked) break;
    logger::Debug("attempting background download of device profile bundle", "target_version",
                  target.Version);
    // Each attempt gets its own copy of the backend and target, since DownloadDeviceProfileBundle
    // takes them by value.
    auto download = DownloadDeviceProfileBundle(ctx, watch.Backend, path, target);
    auto downloaded = co_await std::move(download);
    if (downloaded) {
      logger::Info(
          "background device profile bundle download succeeded - restarting zendor with updated "
          "bundle",
          "target_version", target.Version, "action_required", "restart_zendor");
      watch.Exit();
      co_return;
    }
    // A failure caused by ctx ending stops the loop without an error line or a counted failure.
    if (ctx.Err()) break;
    logger::Error("background device profile bundle download failed - will retry",
                  downloaded.error(), "target_version", target.Version);
    watch.Metrics->DeviceProfileBundleFetchFailures.Inc();
  }
  logger::Info("stopping background device profile bundle downloader due to context cancellation");
}

}  // namespace

void StartBackgroundDownloader(runtime::Context ctx, BundleWatch watch, std::string path,
                               DeviceProfileConfig target) {
  // Counted before the caller goes on: the start itself is a failed fetch.
  logger::Info("starting background device profile bundle downloader", "download_interval",
               kit::gotext::FormatDuration(kBackgroundInterval), "target_version", target.Version,
               "download_urls", RedactedDownloadURLs(target));
  watch.Metrics->DeviceProfileBundleFetchFailures.Inc();
  runtime::StartLabeledTask(
      std::move(ctx),
      {{"role", "background-device-profile-downloader"}, {"origin", "DeviceProfileBundle"}},
      [watch = std::move(watch), path = std::move(path),
       target = std::move(target)](runtime::Context task_ctx) {
        return DownloadInBackground(std::move(task_ctx), watch, path, target);
      });
}

}  // namespace zendor::config
