/*
 * Downloads a bundle archive into a temporary file beside the target path, checks it, and renames
 * it into place. DownloadDeviceProfileBundle resolves the absolute path and runs Download on a
 * blocking pool. Download tries each URL into the same TempArchive and accepts the first whose
 * body fetches, carries the announced version and loads as a configuration. The accepted file is
 * synced, closed and renamed over the target, then its directory is synced; on every other path
 * TempArchive's destructor closes and unlinks the file.
 */
#include "config/bundle/bundle_download.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capability/hostmap/http_transport.h"
#include "config/bundle/archive_fetch.h"
#include "config/bundle/bundle_version.h"
#include "config/main/main_config.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/secret/redact_url.h"
#include "logger/process.h"

namespace zendor::config {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

errors::Error SystemError(std::string_view what) {
  return errors::Errorf("{}: {}", what, std::strerror(errno));
}

// A "bundle-*.zip" file beside the archive; removed unless installed.
class TempArchive {
 public:
  explicit TempArchive(const std::filesystem::path& dir)
      : path_((dir / "bundle-XXXXXX.zip").string()) {
    // mkstemps replaces the six X's and keeps the four-character ".zip" suffix; on failure the
    // empty path marks the object as not made.
    fd_ = ::mkstemps(path_.data(), 4);
    if (fd_ < 0) path_.clear();
  }
  ~TempArchive() {
    if (fd_ >= 0) ::close(fd_);
    // Once installed, the name belongs to the final archive, so it must not be unlinked.
    if (!path_.empty() && !installed_) ::unlink(path_.c_str());
  }
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  bool Made() const { return !path_.empty(); }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

  errors::Error SyncAndClose() {
    // The data is flushed before the rename, so a crash cannot leave the target name on an
    // incomplete archive.
    if (::fsync(fd_) != 0) return SystemError("could not sync device profile bundle");
    const int closed = ::close(fd_);
    // fd_ is cleared even when close fails, so the destructor never closes the descriptor a second
    // time.
    fd_ = -1;
    if (closed != 0) return SystemError("could not close device profile bundle");
    return {};
  }

  errors::Error InstallAs(const std::string& path) {
    if (::rename(path_.c_str(), path.c_str()) != 0) {
      return SystemError("could not install device profile bundle");
    }
    installed_ = true;
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool installed_ = false;
};

// The downloaded file is an archive of the announced bundle.
errors::Error CheckArchive(const std::string& file, const std::string& want) {
  auto version = ReadBundleVersion(file);
  if (!version) return version.error();
  if (*version != want) {
    return errors::Errorf("downloaded device profile bundle has version {:?}, want {:?}", *version,
                          want);
  }
  return {};
}

// The archive loads as a start loads the bundle: one that does not would stop
// every start after it replaced the installed one.
errors::Error CheckLoads(const std::string& file) {
  Config probe = NewDefaultConfig();
  // Uses a fresh default configuration, so only the archive's own documents are scanned and
  // validated; Join folds the validation errors into one.
  errors::Error err = probe.Scan({file});
  if (!err) err = errors::Join(probe.Validate());
  return errors::Wrap(err, "downloaded device profile bundle does not load");
}

// The rename is durable once the directory's entry is.
void SyncDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened is skipped, because the rename has already taken effect.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

errors::Result<DeviceProfile> Download(const runtime::Context& ctx, const BundleBackend& backend,
                                       const std::string& path,
                                       const std::filesystem::path& absolute,
                                       const DeviceProfileConfig& target) {
  TempArchive temp(absolute.parent_path());
  if (!temp.Made()) {
    return tl::unexpected(SystemError("could not create device profile bundle download file"));
  }
  bool fetched = false;
  for (const std::string& url : target.DownloadURLs) {
    // Every URL reuses the same file, and FetchArchive rewinds it first, so a failed earlier body
    // leaves nothing in it.
    errors::Error err = FetchArchive(ctx, *backend.HTTPTransport, url, temp.Fd(), backend.Limits);
    if (!err) err = CheckArchive(temp.Path(), target.Version);
    if (!err) err = CheckLoads(temp.Path());
    if (err) {
      logger::Warn("zendor device profile bundle download failed", "url", kit::secret::RedactURL(url),
                   "error", err.Message());
      // Once ctx ends, no further URL is tried, and the stop is returned below instead of the
      // generic error.
      if (ctx.Err()) break;
      continue;
    }
    logger::Info("zendor device profile bundle download succeeded", "url",
                 kit::secret::RedactURL(url));
    fetched = true;
    break;
  }
  if (!fetched) {
    if (auto stopped = ctx.Err()) return tl::unexpected(stopped);
    return tl::unexpected(
        errors::New("could not download device profile bundle from any provided URL"));
  }
  if (auto err = temp.SyncAndClose()) return tl::unexpected(err);
  if (auto err = temp.InstallAs(absolute.string())) return tl::unexpected(err);
  SyncDirectory(absolute.parent_path());
  // Path is the caller's text, not its absolute form.
  return DeviceProfile{target.Version, path};
}

}  // namespace

runtime::Task<errors::Result<DeviceProfile>> DownloadDeviceProfileBundle(
    runtime::Context ctx, BundleBackend backend, std::string path, DeviceProfileConfig target) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) co_return tl::unexpected(errors::Errorf("{}: {}", path, ec.message()));
  if (!backend.HTTPTransport) {
    co_return tl::unexpected(errors::New("could not download device profile bundle: no client"));
  }
  // The whole download runs on one blocking thread, its clean-up included, so
  // that a caller who stops waiting never leaves a temporary file behind.
  runtime::BlockingPool& calls = *backend.Calls;
  // ctx is captured by copy, so the blocking call keeps its own context even after the caller
  // stops waiting.
  auto download = runtime::RunBlocking(
      calls, ctx,
      [ctx, backend = std::move(backend), path = std::move(path), absolute,
       target = std::move(target)] { return Download(ctx, backend, path, absolute, target); });
  co_return co_await std::move(download);
}

std::string RedactedDownloadURLs(const DeviceProfileConfig& target) {
  std::vector<std::string> urls;
  for (const std::string& url : target.DownloadURLs) urls.push_back(kit::secret::RedactURL(url));
  // The redacted URLs are joined by single spaces inside brackets; an empty list gives "[]".
  return fmt::format("[{}]", fmt::join(urls, " "));
}

}  // namespace zendor::config
