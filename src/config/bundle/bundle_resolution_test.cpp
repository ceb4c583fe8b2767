/*
 * Tests the start-up resolution end to end against the fixture's fake backend peer, its served
 * download directory, a manual clock and a captured log. Each test shapes the archive at path_ and
 * what the peer announces or fails with, then drives ResolveDeviceProfileBundle until it resolves.
 * Results are checked together with the two InitialLoad signals, the peer's call count, the files
 * beside the bundle, failure counters, exit calls and structured log entries. Background tasks are
 * observed after the start returns by driving the clock until a counter or a log condition holds.
 */
#include "config/bundle/bundle_resolution.h"

#include <gtest/gtest.h>

#include "config/bundle/bundle_version.h"
#include "config/bundle/testing/bundle_fixture.h"
#include "lib/kit/runtime/task.h"

namespace zendor::config {
namespace {

namespace runtime = kit::runtime;
using Resolved = kit::errors::Result<DeviceProfile>;

class BundleResolutionTest : public BundleTest {
 protected:
  // exit only counts its calls, so a test can assert how many restarts were asked for.
  std::future<Resolved> Start(runtime::Context ctx) {
    return runtime::SpawnFuture(ResolveDeviceProfileBundle(
        std::move(ctx), backend_, path_.string(), update_, load_, metrics_, [this] { ++exits_; }));
  }

  // Resolves, letting every back-off wait run out.
  Resolved Resolve() {
    auto resolved = Start(ctx_);
    // DriveUntil keeps the fixture's clock moving, so back-offs and retry intervals elapse without
    // real waiting.
    DriveUntil("the resolution", [&] { return !runtime::Pending(resolved); });
    return resolved.get();
  }

  // These read whether a signal has fired at the moment of the check; they never wait.
  bool Checked() const { return load_.ProfileCheckFinished.Fired(); }
  bool Loaded() const { return load_.DeviceProfileBundleLoadFinishedOrUnneeded.Fired(); }
  std::string Installed() const { return ReadBundleVersion(path_.string()).value_or("<none>"); }
};

TEST_F(BundleResolutionTest, UpdatesOffRunTheLocalBundleWithoutAsking) {
  MakeBundle(path_, "v1");
  update_ = false;
  // The peer would offer v2, but with update off it must never be asked.
  peer_.Announce("v2", {});
  auto resolved = Resolve();
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ(*resolved, (DeviceProfile{"v1", path_.string()}));
  EXPECT_EQ(peer_.Calls(), 0);
  // Neither signal fires on this path, since no check or load took place.
  EXPECT_FALSE(Checked());
  EXPECT_FALSE(Loaded());
}

TEST_F(BundleResolutionTest, ACurrentLocalBundleIsKeptAndBothSignalsClose) {
  MakeBundle(path_, "v1");
  const std::string before = ReadAll(path_);
  // This URL would fail if fetched; equal versions mean it never is.
  peer_.Announce("v1", {peer_.HttpUrl("never.zip")});
  auto resolved = Resolve();
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ(*resolved, (DeviceProfile{"v1", path_.string()}));
  EXPECT_EQ(peer_.Calls(), 1);
  // True only once both signals have fired.
  EXPECT_TRUE(load_.PollForInitialLoadStatus());
  // The local file's bytes are compared to prove no download replaced it.
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_EQ(Logged("device profile bundle is up-to-date").size(), 1u);
}

TEST_F(BundleResolutionTest, AnotherVersionIsDownloadedOverHttpsAndRun) {
  // Both starting states must end the same way: the file replaced byte for byte by the served
  // archive.
  for (const bool local : {true, false}) {
    SCOPED_TRACE(local ? "with a local bundle" : "without a local bundle");
    std::filesystem::remove(path_);
    // Each InitialLoad's signals fire once, so every round needs a fresh one.
    load_ = InitialLoad();
    if (local) MakeBundle(path_, "v1");
    MakeBundle(peer_.Www() / "v2.zip", "v2");
    peer_.Announce("v2", {peer_.HttpsUrl("v2.zip")});
    auto resolved = Resolve();
    ASSERT_TRUE(resolved) << resolved.error().Message();
    EXPECT_EQ(*resolved, (DeviceProfile{"v2", path_.string()}));
    EXPECT_EQ(ReadAll(path_), ReadAll(peer_.Www() / "v2.zip"));
    // Only bundle.zip remains, so the download leaves no partial or staging file beside it.
    EXPECT_EQ(Files(), std::vector<std::string>{"bundle.zip"});
    EXPECT_TRUE(load_.PollForInitialLoadStatus());
  }
}

TEST_F(BundleResolutionTest, AFailedUrlGivesWayToTheNext) {
  MakeBundle(path_, "v1");
  MakeBundle(peer_.Www() / "v2.zip", "v2");
  // The first URL answers 404, and the download moves on to the second.
  peer_.Announce("v2", {peer_.HttpUrl("missing.zip"), peer_.HttpUrl("v2.zip")});
  auto resolved = Resolve();
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ(resolved->Version, "v2");
  EXPECT_EQ(Installed(), "v2");
  EXPECT_EQ(Files(), std::vector<std::string>{"bundle.zip"});
  // Exactly one failure and one success are logged, each with the URL it concerns.
  const auto failed = Logged("zendor device profile bundle download failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["url"], peer_.HttpUrl("missing.zip"));
  EXPECT_EQ(failed[0]["error"],
            "could not download device profile bundle, unexpected status code 404");
  const auto succeeded = Logged("zendor device profile bundle download succeeded");
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_EQ(succeeded[0]["url"], peer_.HttpUrl("v2.zip"));
}

TEST_F(BundleResolutionTest, AFailedDownloadKeepsTheLocalBundleAndRetriesInTheBackground) {
  MakeBundle(path_, "v1");
  const std::string before = ReadAll(path_);
  // A signed link: its query is a credential and never reaches the log.
  peer_.Announce("v2", {peer_.HttpUrl("v2.zip?X-Amz-Signature=s3cret-sig&X-Amz-Expires=60")});
  auto resolved = Resolve();
  ASSERT_TRUE(resolved) << resolved.error().Message();
  // The start returns v1 at once instead of waiting for the background.
  EXPECT_EQ(*resolved, (DeviceProfile{"v1", path_.string()}));
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_TRUE(Checked());
  // Checked but not loaded: the bundle-load signal is left to the downloader.
  EXPECT_FALSE(Loaded());
  // One failure is counted at start; the drive below waits for a second one from the background.
  EXPECT_EQ(metrics_->DeviceProfileBundleFetchFailures.Value(), 1);

  // The downloader keeps the start-up's answer: a failure is counted, and
  // once the archive can be had it is installed and a restart asked for.
  DriveUntil("a failed background download",
             [&] { return metrics_->DeviceProfileBundleFetchFailures.Value() >= 2; });
  // While the archive still cannot be had, no restart is asked for.
  EXPECT_EQ(exits_, 0);
  MakeBundle(peer_.Www() / "v2.zip", "v2");
  DriveUntil("the restart request", [&] { return exits_ == 1; });
  EXPECT_EQ(Installed(), "v2");
  // Still a single backend call, because the downloader keeps the start-up answer.
  EXPECT_EQ(peer_.Calls(), 1);
  // The downloader fires the load signal as it ends.
  runtime::WaitFor("the downloader to end", [&] { return Loaded(); });
  EXPECT_EQ(Files(), std::vector<std::string>{"bundle.zip"});

  const auto succeeded = Logged("zendor device profile bundle download succeeded");
  ASSERT_EQ(succeeded.size(), 1u);
  // The query part of the logged URL is replaced by REDACTED.
  EXPECT_EQ(succeeded[0]["url"], peer_.HttpUrl("v2.zip?REDACTED"));
  EXPECT_GE(Logged("zendor device profile bundle download failed").size(), 2u);
  EXPECT_EQ(Logged("starting background device profile bundle downloader").size(), 1u);
  // No entry at all, failures included, may carry the signed parameters.
  for (const std::string& entry : log_->Entries()) {
    EXPECT_EQ(entry.find("X-Amz"), std::string::npos) << entry;
  }
}

// A download host that takes the GET and never answers, and one that stalls
// after the headers: each attempt fails at the stall limit, so the start-up
// runs the local bundle at once, and the background attempts are bounded too.
TEST_F(BundleResolutionTest, ASilentDownloadHostFailsAtTheStallLimitAndTheLocalBundleRuns) {
  using namespace std::chrono_literals;
  // The stall limit bounds each attempt against a host that is silent or stalls.
  auto transport = std::make_shared<capability::hostmap::HTTPTransport>();
  transport->SetStallLimit(2s);
  backend_.HTTPTransport = transport;
  MakeBundle(path_, "v1");
  peer_.Announce("v2", {peer_.HttpsUrl("silent"), peer_.HttpsUrl("stall")});
  auto resolved = Resolve();
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ(*resolved, (DeviceProfile{"v1", path_.string()}));
  // A failed download leaves nothing beside the bundle file.
  EXPECT_EQ(Files(), std::vector<std::string>{"bundle.zip"});

  const auto waits = Logged("start-up waits for the device profile bundle download");
  ASSERT_EQ(waits.size(), 1u);
  // The wait is logged at info level, with the URLs in brackets separated by spaces.
  EXPECT_EQ(waits[0]["l"], "info");
  EXPECT_EQ(waits[0]["download_urls"],
            "[" + peer_.HttpsUrl("silent") + " " + peer_.HttpsUrl("stall") + "]");
  const auto failed = Logged("zendor device profile bundle download failed");
  // Two start-up failures, one per URL, each carrying the slow-operation message.
  ASSERT_EQ(failed.size(), 2u);
  for (const auto& entry : failed) {
    EXPECT_TRUE(entry["error"].get<std::string>().starts_with("Operation too slow")) << entry;
  }

  DriveUntil("a failed background download",
             [&] { return metrics_->DeviceProfileBundleFetchFailures.Value() >= 2; });
  // Four failures in all: one background round also tries both URLs.
  EXPECT_EQ(Logged("zendor device profile bundle download failed").size(), 4u);
  EXPECT_EQ(exits_, 0);
}

// Installing a release that does not load would stop every start after it.
TEST_F(BundleResolutionTest, AReleaseThatDoesNotLoadIsRefusedAndTheInstalledBundleStays) {
  MakeBundle(path_, "v1");
  const std::string before = ReadAll(path_);
  // A valid version, but a report whose interval is the text "ten", so the bundle must not load.
  MakeArchive(peer_.Www() / "v2.zip",
              {{"bundle.yml", "version: v2\n"},
               {"config/reports/lab.yml",
                "version: 1\nmetadata: {name: lab, kind: reports}\nreports:\n"
                "  system:\n    interval: ten\n    fields:\n"
                "      sysname: !snmp {group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.5.0}\n"}});
  peer_.Announce("v2", {peer_.HttpUrl("v2.zip")});
  auto resolved = Resolve();
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ(*resolved, (DeviceProfile{"v1", path_.string()}));
  // The refused download leaves the installed bytes and the directory as they were.
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_EQ(Files(), std::vector<std::string>{"bundle.zip"});
  const auto refused = Logged("zendor device profile bundle download failed");
  ASSERT_EQ(refused.size(), 1u);
  const std::string error = refused[0]["error"];
  EXPECT_TRUE(error.starts_with("downloaded device profile bundle does not load: ")) << error;
  // The refusal names the failing file and the offending value.
  EXPECT_NE(error.find("config/reports/lab.yml"), std::string::npos) << error;
  EXPECT_NE(error.find("ten"), std::string::npos) << error;

  // The background retries refuse it too.
  DriveUntil("a refused background download",
             [&] { return Logged("zendor device profile bundle download failed").size() >= 2; });
  EXPECT_EQ(exits_, 0);
  // The background retries never replace the installed bytes either.
  EXPECT_EQ(ReadAll(path_), before);
}

TEST_F(BundleResolutionTest, WithoutALocalBundleAFailedDownloadFailsTheStart) {
  peer_.Announce("v2", {peer_.HttpUrl("missing.zip")});
  auto resolved = Resolve();
  ASSERT_FALSE(resolved);
  // When every URL fails the download error is the generic one, and absent is the missing-file
  // text.
  EXPECT_EQ(resolved.error().Message(),
            "cannot download device profile: no local bundle exists at " + path_.string() +
                " and download failed: could not download device profile bundle from any "
                "provided URL");
  // Nothing is written when no bundle could be fetched.
  EXPECT_TRUE(Files().empty());
}

TEST_F(BundleResolutionTest, WithoutALocalBundleAnUnreachableBackendFailsTheStart) {
  peer_.Fail("backend down");
  auto resolved = Resolve();
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().Message(),
            "cannot obtain device profile: no local bundle exists at " + path_.string() +
                " and API is unreachable: could not obtain device profile bundle version from "
                "tarvix api: rpc error: code = Unavailable desc = backend down");
  // Five backend calls are made before the start gives up.
  EXPECT_EQ(peer_.Calls(), 5);
}

// A path that is there but holds no bundle is named for what it is.
TEST_F(BundleResolutionTest, APathThatHoldsNoBundleIsNamedForWhatItIs) {
  // One retry keeps each case short; the always-failing backend makes absent appear in the error.
  backend_.Retries = 1;
  peer_.Fail("backend down");
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string absent;
  };
  const std::string path = path_.string();
  // Each case leaves the path in a different wrong shape: a directory, a file that is not a zip,
  // and a zip with bundle.yml only under config/.
  const std::vector<Case> cases = {
      {"directory", [&] { std::filesystem::create_directory(path_); },
       "the bundle path " + path + " is a directory"},
      {"not a zip", [&] { dir_.Write({{"bundle.zip", "version: v1\n"}}); },
       "the bundle path " + path + " is not a zip archive"},
      {"no version file", [&] { MakeArchive(path_, {{"config/bundle.yml", "version: 1\n"}}); },
       "the bundle at " + path + " cannot be read (device profile does not contain version "
       "file: open bundle.yml: file does not exist)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all, since the previous case may have left a directory.
    std::filesystem::remove_all(path_);
    c.make();
    auto resolved = Resolve();
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().Message(),
              "cannot obtain device profile: " + c.absent +
                  " and API is unreachable: could not obtain device profile bundle version from "
                  "tarvix api: rpc error: code = Unavailable desc = backend down");
  }
}

TEST_F(BundleResolutionTest, AnUnreachableBackendRunsTheLocalBundleAndChecksAgainLater) {
  MakeBundle(path_, "v1");
  backend_.Retries = 1;
  peer_.Fail("backend down");
  auto resolved = Resolve();
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ(*resolved, (DeviceProfile{"v1", path_.string()}));
  // One failed check at start; the check signal stays open because no query has succeeded.
  EXPECT_EQ(metrics_->DeviceProfileVersionCheckFailures.Value(), 1);
  EXPECT_FALSE(Checked());

  DriveUntil("a failed background check",
             [&] { return metrics_->DeviceProfileVersionCheckFailures.Value() >= 2; });
  EXPECT_FALSE(Checked());
  // Once the peer announces the local version, the checker fires the load signal and then the
  // check signal as it ends, without asking for a restart.
  peer_.Announce("v1", {});
  DriveUntil("the checker to confirm the version", [&] { return Loaded(); });
  runtime::WaitFor("the checker to end", [&] { return Checked(); });
  EXPECT_EQ(exits_, 0);
}

TEST_F(BundleResolutionTest, TheCheckerAsksForARestartWhenAnotherVersionIsCurrent) {
  MakeBundle(path_, "v1");
  backend_.Retries = 1;
  peer_.Fail("backend down");
  auto resolved = Resolve();
  ASSERT_TRUE(resolved) << resolved.error().Message();
  peer_.Announce("v2", {});
  // A different version makes the checker call exit exactly once.
  DriveUntil("the restart request", [&] { return exits_ == 1; });
  runtime::WaitFor("the checker to end", [&] { return Checked(); });
  // The load signal stays unfired, as the announced bundle was never loaded.
  EXPECT_FALSE(Loaded());
  const auto exiting =
      Logged("exiting zendor due to outdated device profile bundle - restart required");
  ASSERT_EQ(exiting.size(), 1u);
  EXPECT_EQ(exiting[0]["remote_version"], "v2");
  // The restart log carries the remote version and the action asked for.
  EXPECT_EQ(exiting[0]["action_required"], "restart_zendor");
}

TEST_F(BundleResolutionTest, AStopDuringABackOffEndsTheStartPromptly) {
  peer_.Fail("backend down");
  auto resolved = Start(ctx_);
  runtime::WaitFor("the first attempt", [&] { return peer_.Calls() >= 1; });
  // Waits until the first back-off sleep is pending, so the stop lands inside a wait.
  clock_.BlockUntilPending(1);
  cancel_();
  // The clock stands still: only the stop can end the wait.
  auto answer = runtime::Ready(resolved, "the resolution to end with the stop");
  ASSERT_FALSE(answer);
  // The error still pairs the missing-file text with the query failure.
  EXPECT_TRUE(answer.error().Message().starts_with(
      "cannot obtain device profile: no local bundle exists at " + path_.string() +
      " and API is unreachable: "))
      << answer.error().Message();
  // The stop leaves at most two backend calls made.
  EXPECT_LE(peer_.Calls(), 2);
}

}  // namespace
}  // namespace zendor::config
