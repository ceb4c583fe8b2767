/*
 * Tests that a failed or stopped download leaves the installed bundle exactly as it was and no
 * temporary file behind. The first test runs each kind of failure through one URL with a
 * 4096-byte, one-second limit. It checks the generic error, one warning line and the start of that
 * warning's error text. The second test cancels during a stalled transfer and checks for the
 * context's error and for the temporary file to go.
 */
#include "config/bundle/bundle_download.h"

#include <gtest/gtest.h>

#include "config/bundle/testing/bundle_fixture.h"
#include "lib/kit/runtime/task.h"

namespace zendor::config {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;

using BundleDownloadTest = BundleTest;

TEST_F(BundleDownloadTest, AFailedDownloadLeavesTheArchiveAsItWas) {
  MakeBundle(peer_.Www() / "v2.zip", "v2");
  MakeBundle(peer_.Www() / "v3.zip", "v3");
  // Version v2, but padded past the 4096-byte limit set below, so only the size check can reject
  // it.
  MakeBundle(peer_.Www() / "large.zip", "v2", std::string(8192, 'x'));
  const std::string whole = ReadAll(peer_.Www() / "v2.zip");
  // Half of a valid archive: the fetch succeeds, but reading its version fails.
  std::ofstream(peer_.Www() / "truncated.zip") << whole.substr(0, whole.size() / 2);

  struct Case {
    std::string name;
    std::string url;
    std::string error;  // the start of the warning's error
  };
  const std::vector<Case> cases = {
      {"not found", peer_.HttpUrl("missing.zip"),
       "could not download device profile bundle, unexpected status code 404"},
      {"truncated", peer_.HttpUrl("truncated.zip"), "could not read device profile bundle: "},
      {"other version", peer_.HttpUrl("v3.zip"),
       "downloaded device profile bundle has version \"v3\", want \"v2\""},
      {"too large", peer_.HttpUrl("large.zip"), "device profile bundle larger than 4096 bytes"},
      {"plain http elsewhere", "http://192.0.2.1/v2.zip",
       "refusing to download device profile bundle over http: https is required"},
      {"other scheme", "file:///etc/passwd",
       "refusing to download device profile bundle over file: https is required"},
      {"stalled", peer_.HttpUrl("stall"), "Operation timed out after "},
  };
  BundleBackend backend = backend_;
  backend.Limits = {.MaxBytes = 4096, .Timeout = 1s};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten in every case, so each case starts from the same v1 archive.
    MakeBundle(path_, "v1");
    const std::string before = ReadAll(path_);
    const size_t logged = log_->Entries().size();
    auto downloaded = runtime::Await(DownloadDeviceProfileBundle(
        ctx_, backend, path_.string(), DeviceProfileConfig{"v2", {c.url}}));
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().Message(),
              "could not download device profile bundle from any provided URL");
    EXPECT_EQ(ReadAll(path_), before);
    EXPECT_EQ(Files(), std::vector<std::string>{"bundle.zip"});
    const auto entries = log_->Entries();
    // Exactly one warning per case, since each case has a single URL.
    ASSERT_EQ(entries.size(), logged + 1);
    const auto warning = nlohmann::ordered_json::parse(entries.back());
    EXPECT_EQ(warning["m"], "zendor device profile bundle download failed");
    EXPECT_TRUE(warning["error"].get<std::string>().starts_with(c.error)) << warning["error"];
  }
}

TEST_F(BundleDownloadTest, AStopDuringATransferLeavesNothingBehind) {
  MakeBundle(path_, "v1");
  const std::string before = ReadAll(path_);
  auto download = runtime::SpawnFuture(
      DownloadDeviceProfileBundle(ctx_, backend_, path_.string(),
                                  DeviceProfileConfig{"v2", {peer_.HttpUrl("stall")}}));
  // Two files mean the temporary archive exists, so the transfer has begun before the stop.
  runtime::WaitFor("the download file", [&] { return Files().size() == 2; });
  cancel_();
  auto downloaded = runtime::Ready(download, "the download to end with the stop");
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().Message(), "context canceled");
  // Waited for rather than checked at once, because the clean-up runs on the blocking thread after
  // the stop is reported.
  runtime::WaitFor("the temporary file to go",
                   [&] { return Files() == std::vector<std::string>{"bundle.zip"}; });
  EXPECT_EQ(ReadAll(path_), before);
}

}  // namespace
}  // namespace zendor::config
