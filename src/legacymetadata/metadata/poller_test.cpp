/*
 * Tests Poller end to end against a backend double. Each poller walks a recorded device through a
 * static SNMP getter and downloads its current list from the double. Its differences go through
 * the shared queue to a writer task that sends them to the double. Assertions read the double's
 * request log, where PUTs are uploads and GETs are downloads, and a captured log. Polls happen
 * through PollNow; the three-hour ticker fires only when a test advances the ManualClock to its
 * due time.
 */
#include "legacymetadata/metadata/poller.h"

#include <gtest/gtest.h>

#include "legacymetadata/api/writer.h"
#include "legacymetadata/backend/testing/backend_double.h"
#include "legacymetadata/metadata/poll_ticker.h"
#include "legacymetadata/metadata/testing/recorded_device.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"

namespace zendor::legacymetadata::metadata {
namespace {

using kit::runtime::WaitFor;
using namespace std::chrono_literals;

// Satisfies the GroupPopulator interface and does nothing, so sending needs no groups.
class NoopPopulator : public group_populator::GroupPopulator {
 public:
  kit::runtime::Signal IsReady() const override { return {}; }
  void NeedsPopulating() override {}
  kit::runtime::Task<void> Run() override { co_return; }
  void SetAuthInfo(kit::secret::Secret, kit::secret::Secret) override {}
};

// Replaces only the first occurrence. If from is absent, the test fails and the text comes back
// unchanged.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A collector of company 42, device 7 against the backend double: its
// upload task runs for the whole test; each poller polls only on request.
class PollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::runtime::Runtime::Process().Start();
    std::tie(ctx_, cancel_) = kit::runtime::WithCancel(kit::runtime::Background());
    // The writer task drains queue_ and posts to the tags template. It runs as a future so that
    // TearDown can wait for it to return.
    uploads_ = kit::runtime::SpawnFuture(writer_.AsyncWriter(ctx_, queue_, Template() + "/", clock_));
  }
  void TearDown() override {
    // Cancelling first lets both the poller loops and the writer task leave their waits.
    cancel_();
    kit::runtime::Ready(uploads_, "the upload task to stop");
  }

  std::string Template() const {
    return backend_.Base() + "/api/internal/company/COMPANY_ID/device/DEVICE_ID/tags";
  }
  // The double is built with "tok", so any other token makes that writer's requests fail.
  api::Writer Writer(std::string token) const {
    return api::Writer(kit::runtime::Runtime::Process().Blocking(),
                       zendorlog::New(logger::Logger::New(log_)), 42, 7, "ops@example.com",
                       kit::secret::Secret(std::move(token)), "");
  }
  // Each call builds a fresh poller, whose system-group flag is unset, for the same device name
  // and upload queue.
  std::shared_ptr<Poller> StartPoller(const std::string& snmprec, std::string token = "tok") {
    PollerConfig cfg;
    cfg.Log = zendorlog::New(logger::Logger::New(log_));
    cfg.CompanyID = 42;
    cfg.DeviceID = 7;
    cfg.DeviceName = "edge-router-1";
    cfg.Server = snmp::snmprec::NewStaticSNMPGetter(testing::Records(snmprec),
                                                    testing::DeviceConfig("edge-router-1"));
    cfg.IfSource = std::make_shared<api::InterfaceSource>(Writer(token).NewInterfaceSource(Template()));
    cfg.ApiChan = queue_;
    cfg.GroupPopulator = std::make_shared<NoopPopulator>();
    cfg.Clock = &clock_;
    auto poller = NewPoller(std::move(cfg));
    // added_at_runtime is false, so there is no early tick. The first tick waits for the aligned
    // time.
    poller->StartLoop(ctx_, 3h, false);
    return poller;
  }
  // The bodies of the uploads so far.
  std::vector<nlohmann::json> Uploads() const {
    std::vector<nlohmann::json> out;
    for (const auto& request : backend_.Requests()) {
      // Request bodies are JSON text, parsed here in the order the double received them.
      if (request["method"] == "PUT") out.push_back(nlohmann::json::parse(request["body"].get<std::string>()));
    }
    return out;
  }
  std::size_t Downloads() const {
    std::size_t n = 0;
    // The comparison adds 1 for each GET and 0 otherwise.
    for (const auto& request : backend_.Requests()) n += request["method"] == "GET";
    return n;
  }
  bool Logged(std::string_view text) const { return log_->Contains(text); }

  backend::testing::BackendDouble backend_{"tok"};
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
  kit::runtime::ManualClock clock_;
  const api::Writer writer_ = Writer("tok");
  api::APIQueue queue_{api::kAPIQueueCapacity};
  kit::runtime::Context ctx_;
  std::function<void()> cancel_;
  std::future<kit::errors::Error> uploads_;
};

TEST_F(PollerTest, UploadsEverythingFirstThenNothingThenExactlyTheChange) {
  const std::string recording = testing::ReadTestdata("two_ports.snmprec");
  auto poller = StartPoller(recording);
  poller->PollNow();
  // The first poll compares against an empty backend list, so both ports and the system group are
  // uploaded.
  WaitFor("the first upload", [&] { return Uploads().size() == 1; });
  auto first = Uploads()[0];
  EXPECT_EQ(first["manufacturer"], "Cisco IOS Software, Version 15.2");
  ASSERT_EQ(first["interface_data"].size(), 2u);
  EXPECT_EQ(first["interface_data"]["1"]["alias"], "uplink");
  EXPECT_EQ(first["interface_data"]["1"]["address"], "10.0.0.1");
  EXPECT_EQ(first["device_metrics_metadata"]["sys_name"], "edge-router-1");

  // The backend now holds what was uploaded, so the second difference is empty in both directions.
  poller->PollNow();
  WaitFor("the second upload", [&] { return Uploads().size() == 2; });
  auto second = Uploads()[1];
  EXPECT_TRUE(second["interface_data"].empty()) << second.dump();
  EXPECT_TRUE(second["interface_data_delete"].empty()) << second.dump();
  EXPECT_FALSE(second.contains("device_metrics_metadata")) << "the system group goes once";

  // A second poller over a copy of the recording with one stored value edited. Its download is the
  // backend's list from the first upload, so only the interface that differs, number 2, is sent.
  auto changed = StartPoller(Replace(recording, "18.2|4|access", "18.2|4|access ports"));
  changed->PollNow();
  WaitFor("the third upload", [&] { return Uploads().size() == 3; });
  auto third = Uploads()[2];
  ASSERT_EQ(third["interface_data"].size(), 1u) << third.dump();
  EXPECT_EQ(third["interface_data"]["2"]["alias"], "access ports");
}

TEST_F(PollerTest, AFailedDownloadSkipsTheWalk) {
  // A token the double refuses makes the download fail.
  auto poller = StartPoller(testing::ReadTestdata("two_ports.snmprec"), "wrong");
  poller->PollNow();
  WaitFor("the download's error", [&] { return Logged("Issue getting SNMP getting old interfaces"); });
  EXPECT_FALSE(Logged("start polling"));
  EXPECT_TRUE(Uploads().empty());
}

TEST_F(PollerTest, PollNowDuringAPollQueuesOneMoreAndRefusesTheNext) {
  // Every backend request hangs for a second, so the first poll is still running when the next
  // requests arrive.
  backend_.Configure({{"hang_seconds", 1}});
  auto poller = StartPoller(testing::ReadTestdata("two_ports.snmprec"));
  poller->PollNow();
  WaitFor("the first download", [&] { return Downloads() == 1; });
  // The loop is busy inside the poll, so the first request fills the one-slot channel and the
  // second is refused. That refusal is logged at once, so no wait is needed.
  poller->PollNow();
  poller->PollNow();
  EXPECT_TRUE(Logged("can't poll immediately for edge-router-1, PollNow channel full"));
  WaitFor("the second poll's upload", [&] { return Uploads().size() == 2; });
  // The refused request leaves no trace: exactly one more download and upload follow.
  EXPECT_EQ(Downloads(), 2u);
}

// A tick and a request that wait together are two polls, not one.
TEST_F(PollerTest, ATickAndARequestPendingTogetherAreTwoPolls) {
  backend_.Configure({{"hang_seconds", 1}});
  auto poller = StartPoller(testing::ReadTestdata("two_ports.snmprec"));
  poller->PollNow();
  WaitFor("the first download", [&] { return Downloads() == 1; });
  // The tick falls due while the first poll still downloads; the ticker
  // queues it and sleeps again.
  clock_.BlockUntilPending(1);
  // The pending-timer count while the ticker sleeps. When the count returns to this value, the
  // ticker has queued its tick and armed its next timer.
  const std::size_t sleeping = clock_.PendingTimers();
  const TimePoint due = FindNextAlignedTime(clock_, 3h, OffsetForName("edge-router-1", 3h));
  // Advancing to exactly the due time makes one tick fall due.
  clock_.Advance(due - clock_.Now());
  WaitFor("the ticker to sleep again", [&] { return clock_.PendingTimers() == sleeping; });
  poller->PollNow();
  // Three polls in all: the first request, the queued tick, and the request made while the tick
  // waits.
  WaitFor("three uploads", [&] { return Uploads().size() == 3; });
  EXPECT_EQ(Downloads(), 3u);
}

TEST_F(PollerTest, ANoSpacesCompanyIgnoresTheSetting) {
  PollerConfig cfg;
  cfg.Log = zendorlog::New(logger::Logger::New(log_));
  cfg.CompanyID = kNoSpacesCompany;
  cfg.InterfaceMetadataComparison = "full";
  cfg.IsForceHuawei16BitFix = true;
  // Constructing the poller is enough, since the comparison is chosen and logged in the
  // constructor. The "full" setting is overridden.
  NewPoller(std::move(cfg));
  EXPECT_TRUE(Logged("new Poller with comparison no_spaces and forced Huawei 16-bit fix"));
}

}  // namespace
}  // namespace zendor::legacymetadata::metadata
