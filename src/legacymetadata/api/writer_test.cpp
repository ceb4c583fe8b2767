/*
 * Runs a Writer against an in-process backend double. Uploads go through SendInterfaceData and the
 * real upload task, and downloads go through an InterfaceSource. A manual clock drives the 401
 * back-off so its timing can be stepped exactly. Unmarshalling of downloaded lists is checked
 * separately on literal JSON.
 */
#include "legacymetadata/api/writer.h"

#include <atomic>
#include <map>

#include <gtest/gtest.h>

#include "legacymetadata/api/interface_source.h"
#include "legacymetadata/api/send_interface_data.h"
#include "legacymetadata/backend/testing/backend_double.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"

namespace zendor::legacymetadata::api {
namespace {

using kit::runtime::Await;
using kit::runtime::Background;
using kit::runtime::WaitFor;
using namespace std::chrono_literals;

// Counts repopulation requests. The counter is atomic because the answer handler bumps it on the
// upload task while the test polls it.
class CountingPopulator : public group_populator::GroupPopulator {
 public:
  kit::runtime::Signal IsReady() const override { return {}; }
  void NeedsPopulating() override { ++calls; }
  kit::runtime::Task<void> Run() override { co_return; }
  void SetAuthInfo(kit::secret::Secret, kit::secret::Secret) override {}
  std::atomic<int> calls = 0;
};

InterfaceData Interface(std::string index, std::string desc, std::string alias) {
  InterfaceData record;
  record.Index = std::move(index);
  record.Description = std::move(desc);
  record.Alias = std::move(alias);
  record.Speed = 1000;
  record.Type = 6;
  return record;
}

// A writer for company 42, device 7 on the backend double, with its upload
// task running on a manual clock.
class WriterTest : public ::testing::Test {
 protected:
  // The upload task runs with a cancelable context so the fixture can stop it. The "/" appended to
  // the template lets the request Type become the last path element.
  void StartUploads() {
    auto [ctx, cancel] = kit::runtime::WithCancel(Background());
    cancel_ = cancel;
    uploads_ = kit::runtime::SpawnFuture(writer_.AsyncWriter(ctx, queue_, Template() + "/", clock_));
  }
  // Cancels the upload task and waits for it before the members it uses, writer_, queue_ and
  // clock_, are destroyed.
  ~WriterTest() override {
    if (cancel_) cancel_();
    if (uploads_.valid()) kit::runtime::Ready(uploads_, "the upload task to stop");
  }
  std::string Template() const {
    return backend_.Base() + "/api/internal/company/COMPANY_ID/device/DEVICE_ID/tags";
  }
  // Waits only until the queue takes the request, not for the PUT, so callers poll the backend
  // afterwards.
  void Upload(const DeviceData& data) {
    auto err = Await(SendInterfaceData(Background(), "SNMP", data, queue_, populator_, writer_.Log(),
                                       "[SNMP interface metadata]"));
    ASSERT_FALSE(err) << err.Message();
  }
  std::size_t Puts() const {
    std::size_t puts = 0;
    for (const auto& request : backend_.Requests()) puts += request["method"] == "PUT";
    return puts;
  }

  backend::testing::BackendDouble backend_{"tok"};
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
  Writer writer_{kit::runtime::Runtime::Process().Blocking(),
                 zendorlog::New(logger::Logger::New(log_)),
                 42,
                 7,
                 "ops@example.com",
                 kit::secret::Secret("tok"),
                 "",
                 UnauthorizedRetry{.MaxAttempts = 3, .FirstDelay = 5s}};
  APIQueue queue_{kAPIQueueCapacity};
  std::shared_ptr<CountingPopulator> populator_ = std::make_shared<CountingPopulator>();
  kit::runtime::ManualClock clock_;
  std::function<void()> cancel_;
  std::future<kit::errors::Error> uploads_;
};

TEST_F(WriterTest, UploadsReachTheBackendAndComeBackInTheDownload) {
  StartUploads();
  DeviceData data = NewDeviceData();
  data.Manufacturer = "Cisco IOS";
  data.InterfaceData["1"] = Interface("1", "Gi0/1", "uplink");
  data.InterfaceData["2"] = Interface("2", "Gi0/2", "");
  Upload(data);
  // The PUT and the handler both run on the upload task, so both are awaited. The first upload
  // adds interfaces, so the populator is signalled once.
  WaitFor("the upload", [&] { return Puts() == 1; });
  WaitFor("the group signal", [&] { return populator_->calls == 1; });

  const InterfaceSource source = writer_.NewInterfaceSource(Template());
  EXPECT_EQ(source.Url(), backend_.Base() + "/api/internal/device/DEVICE_ID/interfaces");
  auto downloaded = Await(source.GetCurrentInterfaces(Background()));
  ASSERT_TRUE(downloaded) << downloaded.error().Message();
  ASSERT_EQ(downloaded->InterfaceData.size(), 2u);
  EXPECT_EQ(downloaded->InterfaceData["1"].Alias, "uplink");
  EXPECT_EQ(downloaded->InterfaceData["1"].Speed, 1000u);
  // "gi0/2" finds the record described "Gi0/2", so the name index ignores case.
  EXPECT_EQ(downloaded->GetInterfaceByName("gi0/2"), 2u);

  const auto requests = backend_.Requests();
  // The upload path carries both filled-in ids. The download path carries only the device id, with
  // the company segment gone.
  EXPECT_EQ(requests[0]["path"], "/api/internal/company/42/device/7/tags/snmp");
  EXPECT_EQ(requests[1]["path"], "/api/internal/device/7/interfaces");
  for (const auto& request : requests) {
    EXPECT_EQ(request["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(request["headers"]["X-QV-Auth-Email"], "ops@example.com");
  }
  // The password must appear in no log line, even though Request logs each URL, method and body.
  for (const auto& entry : log_->Entries()) {
    EXPECT_EQ(entry.find("\"tok\""), std::string::npos) << "token in a log line: " << entry;
  }

  // Nothing new: the backend adds and removes nothing, no group signal.
  Upload(data);
  WaitFor("the second upload", [&] { return Puts() == 2; });
  // The handler logs after the PUT is recorded, so this waits for its line before reading the
  // populator count; reading earlier could see a stale value.
  WaitFor("the second answer", [&] {
    return log_->Entries().back().find("Added 0, Removed 0") != std::string::npos;
  });
  EXPECT_EQ(populator_->calls, 1);
}

TEST_F(WriterTest, UnauthorizedUploadsBackOffAndAreDroppedAfterTheLastAttempt) {
  backend_.Configure({{"unauthorized", 100}});
  StartUploads();
  DeviceData data = NewDeviceData();
  data.InterfaceData["1"] = Interface("1", "Gi0/1", "");
  Upload(data);
  WaitFor("the first attempt", [&] { return Puts() == 1; });
  // Waits until the back-off timer is registered, so that Advance cannot run before the sleep
  // starts and miss it.
  clock_.BlockUntilPending(1);
  // One nanosecond short of the delay must not retry; the last nanosecond must.
  clock_.Advance(5s - 1ns);
  EXPECT_EQ(Puts(), 1u) << "retried before its back-off";
  clock_.Advance(1ns);
  WaitFor("the second attempt", [&] { return Puts() == 2; });
  clock_.BlockUntilPending(1);
  clock_.Advance(10s);
  WaitFor("the third attempt", [&] { return Puts() == 3; });
  // The third 401 reaches MaxAttempts 3, so the request is dropped instead of sleeping again.
  WaitFor("the drop", [&] {
    return log_->Entries().back().find("after 3 unauthorized answers") != std::string::npos;
  });
  clock_.Advance(1h);
  EXPECT_EQ(Puts(), 3u);
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(WriterTest, AnErrorStatusWithCountsIsLoggedAndNotRetried) {
  // A 500 whose body carries counts is logged by the handler like any answer, and it is never
  // retried, so no timer is pending.
  backend_.Configure({{"upload_status", 500}});
  StartUploads();
  DeviceData data = NewDeviceData();
  Upload(data);
  WaitFor("the answer", [&] {
    auto entries = log_->Entries();
    return !entries.empty() &&
           entries.back().find("Sent 0, Added 0, Removed 0") != std::string::npos;
  });
  EXPECT_EQ(Puts(), 1u);
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(WriterTest, AFullQueueGivesUpWhenTheDeviceStops) {
  // A queue of capacity 1 that already holds a request makes Send wait, and no upload task is
  // draining it.
  APIQueue full(1);
  ASSERT_TRUE(full.TrySend(std::make_shared<APIRequest>()));
  auto [ctx, cancel] = kit::runtime::WithCancel(Background());
  auto send = kit::runtime::SpawnFuture(SendInterfaceData(
      ctx, "SNMP", NewDeviceData(), full, populator_, writer_.Log(), "[SNMP interface metadata]"));
  EXPECT_TRUE(kit::runtime::Pending(send));
  cancel();
  EXPECT_EQ(kit::runtime::Ready(send, "the send to give up"), kit::runtime::Canceled);
}

TEST(UnmarshalInterfacesTest, DownloadedLists) {
  const zendorlog::Logger log;
  // The cases cover a non-numeric speed read as 0, a numeric string read as a number, a null
  // element that is skipped, and a repeated snmp_id where the later record wins.
  auto data = UnmarshalInterfaces(R"([
    {"snmp_id": "3", "snmp_speed": "abc", "interface_description": "Gi0/3", "snmp_type": 6,
     "initial_snmp_speed": "100", "extra_info": {"k": "v"}},
    null,
    {"snmp_id": "4", "snmp_alias": "first"},
    {"snmp_id": "4", "snmp_alias": "second", "interface_ip": "10.0.0.1"}
  ])", log);
  ASSERT_TRUE(data) << data.error().Message();
  ASSERT_EQ(data->InterfaceData.size(), 2u);
  EXPECT_EQ(data->InterfaceData["3"].Speed, 0u);
  EXPECT_EQ(data->InterfaceData["3"].InitialSpeed, 100u);
  EXPECT_EQ(data->InterfaceData["3"].Type, 6u);
  EXPECT_EQ(data->InterfaceData["3"].ExtraInfo.at("k"), "v");
  EXPECT_EQ(data->InterfaceData["4"].Alias, "second");
  EXPECT_EQ(data->InterfaceData["4"].Address, "10.0.0.1");
  EXPECT_EQ(data->GetInterfaceByName("GI0/3"), 3u);

  auto empty = UnmarshalInterfaces("null", log);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->InterfaceData.empty());

  auto refused = UnmarshalInterfaces(R"({"error": "no such device"})", log);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "Cannot get API data for interfaces: no such device");

  // Text that is not JSON fails, and so does an "error" member that is not a string.
  EXPECT_FALSE(UnmarshalInterfaces("<html>", log));
  EXPECT_FALSE(UnmarshalInterfaces(R"({"error": 5})", log));
}

TEST(UnmarshalInterfacesTest, OneOddRecordNeverFailsTheDownload) {
  auto capture = std::make_shared<logger::CaptureWriter>();
  const zendorlog::Logger log(logger::Logger::New(capture));
  // Debug level is raised so the skip and type lines reach the capture, then set back to Info
  // after the call.
  logger::SetGlobalLevel(logger::Level::Debug);
  auto data = UnmarshalInterfaces(R"([
    {"snmp_id": "1", "interface_description": "Gi0/1",
     "extra_info": {"lldpRemSysName": null, "lldpRemPortId": 7, "isAbove": "2", "x": {"y": 1}}},
    {"snmp_id": "2", "snmp_type": "six", "snmp_alias": ["a"], "interface_description": "Gi0/2"},
    {"snmp_id": "3", "extra_info": "none"},
    "not a record",
    7
  ])", log);
  logger::SetGlobalLevel(logger::Level::Info);
  ASSERT_TRUE(data) << data.error().Message();
  ASSERT_EQ(data->InterfaceData.size(), 3u);
  // Null, number and object values in extra_info all read as empty strings, while string values
  // are kept.
  EXPECT_EQ(data->InterfaceData["1"].ExtraInfo,
            (std::map<std::string, std::string>{
                {"isAbove", "2"}, {"lldpRemPortId", ""}, {"lldpRemSysName", ""}, {"x", ""}}));
  // Members of the wrong type read as zero or empty without losing the rest of the record.
  EXPECT_EQ(data->InterfaceData["2"].Type, 0u);
  EXPECT_EQ(data->InterfaceData["2"].Alias, "");
  EXPECT_EQ(data->InterfaceData["2"].Description, "Gi0/2");
  EXPECT_TRUE(data->InterfaceData["3"].ExtraInfo.empty());
  EXPECT_EQ(data->GetInterfaceByName("GI0/2"), 2u);
  EXPECT_TRUE(capture->Contains("downloaded extra_info lldpRemSysName holds null, read as"));
  EXPECT_TRUE(capture->Contains("downloaded interface member snmp_type holds string"));
  EXPECT_TRUE(capture->Contains("downloaded interface list holds string, skipped"));
}

}  // namespace
}  // namespace zendor::legacymetadata::api
