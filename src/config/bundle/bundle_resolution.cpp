/*
 * Decides at start which device profile bundle the process runs by combining what the archive at
 * the given path holds with the backend's answer. ReadLocalBundle runs on the backend's file pool
 * and yields either the local version or a sentence saying why there is none.
 * ResolveDeviceProfileBundle then queries the backend through GetDeviceProfile, compares the
 * versions and downloads when they differ. When the query or the download fails but a local bundle
 * exists, the local version is returned and a background checker or downloader takes over, sharing
 * a BundleWatch with start-up. The two load signals are fired along the successful paths so that
 * waiters learn when the check and the load are done.
 */
#include "config/bundle/bundle_resolution.h"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "config/bundle/background_downloader.h"
#include "config/bundle/bundle_version.h"
#include "config/bundle/device_profile_query.h"
#include "config/bundle/version_checker.h"
#include "config/filetree/file_tree.h"
#include "lib/kit/runtime/blocking.h"
#include "logger/process.h"

namespace zendor::config {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

// The archive at a bundle path: its version, or what a start that fails
// without it says of the path.
struct LocalBundle {
  // Set only when the archive's version could be read; absent is then empty.
  std::optional<std::string> version;
  // The reason used in start failure messages when version is empty, for example "the bundle path
  // P is a directory".
  std::string absent;
};

std::string NoLocalBundleAt(const std::string& path) {
  return fmt::format("no local bundle exists at {}", path);
}

// A -b that names a directory or some other file is a mistake to name as
// such: "no local bundle exists" would send the user looking for a missing file.
LocalBundle ReadLocalBundle(const std::string& path) {
  // The archive is read first, and the path's status is only looked at after a failed read, so a
  // readable bundle never costs a stat call.
  auto version = ReadBundleVersion(path);
  if (version) return {std::move(*version), {}};
  // The error_code overload keeps status from throwing; a stat failure of any other kind falls
  // through to the messages built from the read error.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Only a path that does not exist gets the plain "no local bundle" text.
  if (status.type() == std::filesystem::file_type::not_found) {
    return {std::nullopt, NoLocalBundleAt(path)};
  }
  if (std::filesystem::is_directory(status)) {
    return {std::nullopt, fmt::format("the bundle path {} is a directory", path)};
  }
  // A file that exists but is no archive is named as such rather than through the archive layer's
  // message.
  if (errors::Is(version.error(), ErrNotZipArchive)) {
    return {std::nullopt, fmt::format("the bundle path {} is not a zip archive", path)};
  }
  // Any other read failure, such as a zip without a root bundle.yml, keeps its cause in
  // parentheses.
  return {std::nullopt,
          fmt::format("the bundle at {} cannot be read ({})", path, version.error().Message())};
}

}  // namespace

runtime::Task<errors::Result<DeviceProfile>> ResolveDeviceProfileBundle(
    runtime::Context ctx, BundleBackend backend, std::string path, bool update, InitialLoad load,
    std::shared_ptr<metrics::DeviceProfileMetrics> metrics, std::function<void()> exit) {
  // The path is made absolute before anything else, so every message, log line and returned
  // DeviceProfile names the same path; failing to resolve it ends the start with the OS message.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) co_return tl::unexpected(errors::Errorf("{}: {}", path, ec.message()));
  path = absolute.string();
  // backend, load, metrics and exit are moved into the watch here, so everything below must use
  // watch.* rather than the parameters.
  const BundleWatch watch{.Backend = std::move(backend),
                          .Load = std::move(load),
                          .Metrics = std::move(metrics),
                          .Exit = std::move(exit)};

  // Reading the archive is blocking file work, so it runs on the backend's file pool and is
  // awaited under ctx.
  auto read = runtime::RunBlocking(*watch.Backend.Files, ctx,
                                   [path] { return ReadLocalBundle(path); });
  auto bundle = co_await std::move(read);
  // Not read at all (the start is being stopped): the backend alone decides.
  if (!bundle) bundle = LocalBundle{std::nullopt, NoLocalBundleAt(path)};
  const std::optional<std::string> local = std::move(bundle->version);
  const std::string absent = std::move(bundle->absent);
  // The empty string only fills log fields; every decision below tests local itself.
  const std::string local_version = local.value_or("");
  // With update off, a readable bundle is returned before any backend call and before either
  // signal fires; an unreadable one still goes to the backend.
  if (!update && local) co_return DeviceProfile{*local, path};

  logger::Info("attempting to check device profile bundle version via gRPC API");
  auto query = GetDeviceProfile(ctx, watch.Backend);
  auto answer = co_await std::move(query);
  if (!answer) {
    logger::Error("failed to obtain device profile state from dravin API", answer.error());
    // Without a local bundle the start fails, and the message pairs absent (why the path held
    // none) with the query error.
    if (!local) {
      co_return tl::unexpected(errors::Errorf(
          "cannot obtain device profile: {} and API is unreachable: {}", absent, answer.error()));
    }
    logger::Error("using existing local device profile bundle due to API connectivity issues",
                  errors::Error(), "version", *local, "path", path);
    // The checker keeps asking in the background against the local version; the check signal is
    // not fired here.
    StartVersionChecker(ctx, watch, *local);
    co_return DeviceProfile{*local, path};
  }

  logger::Info("successfully obtained device profile state from dravin API", "remote_version",
               answer->Version, "local_version", local_version);
  // The check signal fires only after a successful answer, and before the comparison, so both the
  // up-to-date path and the download path have it.
  watch.Load.ProfileCheckIsFinished();
  // Exact string comparison: "v1" against "v1" leaves the file untouched, while any difference
  // downloads.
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
  // The download targets path itself; on success its result is returned as is.
  auto download = DownloadDeviceProfileBundle(ctx, watch.Backend, path, *answer);
  auto downloaded = co_await std::move(download);
  if (downloaded) {
    watch.Load.DeviceProfileBundleLoadIsFinishedOrUnneeded();
    co_return downloaded;
  }
  if (!local) {
    co_return tl::unexpected(errors::Errorf(
        "cannot download device profile: {} and download failed: {}", absent, downloaded.error()));
  }
  logger::Error("failed to download updated device profile bundle, using existing local bundle",
                downloaded.error(), "local_version", *local, "remote_version", answer->Version,
                "path", path);
  // The background downloader reuses this answer instead of asking again, and the bundle-load
  // signal is left for it to fire.
  StartBackgroundDownloader(ctx, watch, path, *answer);
  co_return DeviceProfile{*local, path};
}

}  // namespace zendor::config
