#include "config/bundle/bundle_resolution.h"

#include <filesystem>
#include <optional>

#include "config/bundle/background_downloader.h"
#include "config/bundle/bundle_version.h"
#include "config/bundle/device_profile_query.h"
#include "config/bundle/version_checker.h"
#include "lib/kit/runtime/blocking.h"
#include "logger/process.h"

namespace zendor::config {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

runtime::Task<errors::Result<DeviceProfile>> ResolveDeviceProfileBundle(
    runtime::Context ctx, BundleBackend backend, std::string path, bool update, InitialLoad load,
    std::shared_ptr<metrics::DeviceProfileMetrics> metrics, std::function<void()> exit) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) co_return tl::unexpected(errors::Errorf("{}: {}", path, ec.message()));
  path = absolute.string();
  const BundleWatch watch{.Backend = std::move(backend),
                          .Load = std::move(load),
                          .Metrics = std::move(metrics),
                          .Exit = std::move(exit)};

  auto read = runtime::RunBlocking(ctx, [path] { return ReadBundleVersion(path); });
  auto version = co_await std::move(read);
  std::optional<std::string> local;
  if (version) local = std::move(*version);
  const std::string local_version = local.value_or("");
  if (!update && local) co_return DeviceProfile{*local, path};

  logger::Info("attempting to check device profile bundle version via gRPC API");
  auto query = GetDeviceProfile(ctx, watch.Backend);
  auto answer = co_await std::move(query);
  if (!answer) {
    logger::Error("failed to obtain device profile state from dravin API", answer.error());
    if (!local) {
      co_return tl::unexpected(errors::Errorf(
          "cannot obtain device profile: no local bundle exists at {} and API is unreachable: {}",
          path, answer.error()));
    }
    logger::Error("using existing local device profile bundle due to API connectivity issues",
                  errors::Error(), "version", *local, "path", path);
    StartVersionChecker(ctx, watch, *local);
    co_return DeviceProfile{*local, path};
  }

  logger::Info("successfully obtained device profile state from dravin API", "remote_version",
               answer->Version, "local_version", local_version);
  watch.Load.ProfileCheckIsFinished();
  if (local && *local == answer->Version) {
    logger::Info("device profile bundle is up-to-date", "version", *local);
    watch.Load.DeviceProfileBundleLoadIsFinishedOrUnneeded();
    co_return DeviceProfile{*local, path};
  }

  logger::Info("downloading updated device profile bundle", "local_version", local_version,
               "remote_version", answer->Version);
  // A slow download is otherwise a silent start-up.
  logger::Info("start-up waits for the device profile bundle download", "download_urls",
               RedactedDownloadURLs(*answer));
  auto download = DownloadDeviceProfileBundle(ctx, watch.Backend, path, *answer);
  auto downloaded = co_await std::move(download);
  if (downloaded) {
    watch.Load.DeviceProfileBundleLoadIsFinishedOrUnneeded();
    co_return downloaded;
  }
  if (!local) {
    co_return tl::unexpected(errors::Errorf(
        "cannot download device profile: no local bundle exists at {} and download failed: {}",
        path, downloaded.error()));
  }
  logger::Error("failed to download updated device profile bundle, using existing local bundle",
                downloaded.error(), "local_version", *local, "remote_version", answer->Version,
                "path", path);
  StartBackgroundDownloader(ctx, watch, path, *answer);
  co_return DeviceProfile{*local, path};
}

}  // namespace zendor::config
