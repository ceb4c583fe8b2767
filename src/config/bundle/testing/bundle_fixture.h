#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capability/hostmap/http_transport.h"
#include "config/bundle/bundle_backend.h"
#include "config/bundle/initial_load.h"
#include "config/bundle/testing/bundle_peer.h"
#include "config/device_profile/device_profile_client.h"
#include "config/main/main_config.h"
#include "kit/metrics/manager.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/blocking_calls.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "metrics/device_profile_metrics.h"

namespace zendor::config {

// A bundle that lives in a directory of the test, with updates on, and a
// backend that asks the shared backend peer, on a manual clock, with the
// signals of one initial load; the process context of the test ends, and its
// background tasks and their blocking calls with it, at the end of the test.
class BundleTest : public testing::Test {
 protected:
  void SetUp() override {
    logger::SetUpProcessLogger(log_);
    ASSERT_FALSE(
        kit::env::Set("TARVIX_AGENT_SHARED_CONFIG_PATH", peer_.SharedConfigDir().string()));
    auto client = DeviceProfileClient::New(peer_.GrpcAddress());
    ASSERT_TRUE(client) << client.error().Message();
    backend_ = BundleBackend{
        .Client = *client,
        .HTTPTransport = std::make_shared<capability::hostmap::HTTPTransport>(),
        .AgentID = "agent-1",
        .Credentials = {},
        .Retries = NewDefaultConfig().Config.Retries,
        .Clock = &clock_,
        .Random = DefaultRandom(),
        .Limits = {},
        .Calls = &BundleCalls(),
        .Files = &kit::runtime::Runtime::Process().Blocking()};
    auto set = metrics::InitDeviceProfileMetrics(*metrics_manager_);
    ASSERT_TRUE(set) << set.error().Message();
    metrics_ = *set;
    peer_.Forget();
    std::filesystem::remove_all(peer_.Www());
    std::filesystem::create_directories(peer_.Www());
  }

  void TearDown() override {
    cancel_();
    kit::runtime::WaitFor("the background tasks to end",
                          [] { return kit::runtime::TaskRegistry::Size() == 0; });
    // A blocking call whose task gave up runs on: it ends before the test's
    // directory, peer requests and process do.
    kit::runtime::WaitFor("the blocking calls to end",
                          [] { return kit::runtime::UnfinishedBlockingCalls() == 0; });
  }

  // Advances the clock a second at a time while timers wait, until cond
  // holds. Time stands still while a blocking call (to the backend, a
  // download) is unfinished: however slow the machine, a call never sees its
  // time-out pass, and every attempt a test counts takes place.
  void DriveUntil(std::string_view what, const std::function<bool()>& cond) {
    kit::runtime::WaitFor(what, [&] {
      if (cond()) return true;
      if (clock_.PendingTimers() > 0 && kit::runtime::UnfinishedBlockingCalls() == 0) {
        clock_.Advance(std::chrono::seconds(1));
      }
      return cond();
    });
  }

  // The entries logged with message m.
  std::vector<nlohmann::ordered_json> Logged(std::string_view m) const {
    std::vector<nlohmann::ordered_json> found;
    for (const std::string& line : log_->Entries()) {
      auto entry = nlohmann::ordered_json::parse(line);
      if (entry.value("m", "") == m) found.push_back(entry);
    }
    return found;
  }

  // The files beside the bundle: a download leaves nothing else behind.
  // The bundle calls' threads, as the program has them; never destroyed, as
  // a call may outlive its test.
  static kit::runtime::BlockingPool& BundleCalls() {
    static auto* const pool = new kit::runtime::BlockingPool("bundle", 2);
    return *pool;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const BundleBackendPeer& peer_ = BundleBackendPeer::Shared();
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
  TempDir dir_;
  const std::filesystem::path path_ = dir_.path() / "bundle.zip";
  kit::runtime::ManualClock clock_;
  std::shared_ptr<kit::metrics::Manager> metrics_manager_ = kit::metrics::NewManager();
  std::shared_ptr<metrics::DeviceProfileMetrics> metrics_;
  BundleBackend backend_;
  bool update_ = true;
  InitialLoad load_;
  std::atomic<int> exits_ = 0;
  kit::runtime::Context ctx_;
  kit::runtime::CancelFunc cancel_;

 public:
  BundleTest() { std::tie(ctx_, cancel_) = kit::runtime::WithCancel(kit::runtime::Background()); }
};

}  // namespace zendor::config
