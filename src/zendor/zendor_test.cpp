/*
 * Tests the device registry through a harness that builds a Zendor whose device builder returns
 * recording devices or scripted failures. The harness starts the registry's command loop as a
 * labeled task, and on destruction cancels it and waits for every registered task to end. Each
 * test drives the registry through queued adds, deletes, control requests, the discovery channels,
 * reloads from temporary config directories, Inspect and the per-device front doors. It then
 * checks what was built, stopped, logged or counted. The global metrics, the process environment
 * and the process logger are shared by all tests, so tests compare deltas and restore what they
 * change.
 */
#include "zendor/zendor.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/device.h"
#include "config/testing/temp_dir.h"
#include "export/new.h"
#include "kit/metrics/manager.h"
#include "legacymetadata/group_populator/http_group_populator.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/tasks.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "metrics/global_metrics.h"
#include "probe/pinger.h"
#include "shutdown/manager.h"
#include "system/system.h"
#include "zendor/api_creds.h"
#include "zendor/testing/recording_device.h"

namespace zendor::zendor {
namespace {

namespace runtime = kit::runtime;

// Only name and host are set; every other field keeps its default, which is enough for the fake
// builder.
std::shared_ptr<config::Device> NewDevice(std::string name, std::string host) {
  auto dev = std::make_shared<config::Device>();
  dev->Name = std::move(name);
  dev->Host = std::move(host);
  return dev;
}

// A populator that never gets under way.
class SilentPopulator final : public legacymetadata::group_populator::GroupPopulator {
 public:
  // Nothing in this class ever fires never_, so anything waiting for readiness waits until its
  // context is cancelled.
  runtime::Signal IsReady() const override { return never_; }
  void NeedsPopulating() override {}
  // Finishes at once, so running the populator does no work.
  runtime::Task<void> Run() override { co_return; }
  void SetAuthInfo(kit::secret::Secret, kit::secret::Secret) override {}

 private:
  runtime::Signal never_;
};

// A registry running its command loop over recording devices, as a run of
// -r N unless polling. Devices named "broken*" or on 198.51.100.0/24 fail to
// build, and so do those given failures (FailFirst) until they run out.
class Registry {
 public:
  // inspect_part is handed to every RecordingDevice as its inspect output. silent_populator swaps
  // in SilentPopulator. polling is passed inverted as the second argument of Start.
  explicit Registry(std::string inspect_part = "{}", bool silent_populator = false,
                    bool polling = false)
      : inspect_part_(std::move(inspect_part)) {
    metrics_ = kit::metrics::NewManager();
    // The static initialiser runs once per process, so every Registry shares one global-metrics
    // setup. The negation turns a falsy (success) result into true.
    static const bool initialised = [] {
      return !metrics::InitGlobalMetrics(*kit::metrics::NewManager(), "test");
    }();
    EXPECT_TRUE(initialised);
    // The context is cancelled in the destructor, which stops Start and every task started under
    // it.
    auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    Parts parts;
    parts.exporters = exporter::New(std::nullopt, std::nullopt, std::nullopt, *metrics_, wg_);
    parts.system = system::System::New(std::chrono::seconds(60));
    // The pinger gets an error in place of an engine, so no probe in these tests can reach a real
    // one.
    parts.pinger = std::make_shared<probe::Pinger>(runtime::Runtime::Process().Blocking(),
                                                   tl::unexpected(kit::errors::New("no engine")));
    // Nothing asks it to repopulate, so it never calls its backend.
    if (silent_populator) {
      parts.populator = std::make_shared<SilentPopulator>();
    } else {
      parts.populator = legacymetadata::group_populator::NewHttpGroupPopulator(
          ctx_, runtime::Runtime::Process().Blocking(), "http://127.0.0.1:9", "company",
          runtime::RealClock(), *metrics_, *logger::GetLogger());
    }
    parts.metrics = metrics_;
    parts.shutdown_ctrl = shutdown::NewShutdownManager([] {}, *metrics_, runtime::RealClock(),
                                                      std::chrono::seconds(5));
    // Inspect reports this as "bundle-version", which InspectSelectsDevicesAndMasksCredentials
    // checks.
    parts.device_profile_bundle_version = "test-bundle";
    parts.discovery.disco_status_endpoint.Address = "https://user:pw@disco.example";
    // Builds fail in this order of checks: a name starting with "broken", then a host in
    // 198.51.100.x, then any scripted cause left for the name. Every failure bumps failed_builds_.
    // A success records the device and the origin it was given. The bool argument is ignored.
    parts.build = [this](runtime::Context, std::shared_ptr<config::Device> dev, bool,
                         DeviceOrigin origin)
        -> runtime::Task<kit::errors::Result<std::shared_ptr<RunningDevice>>> {
      if (dev->Name.starts_with("broken")) {
        ++failed_builds_;
        co_return tl::unexpected(kit::errors::New("no build"));
      }
      if (dev->Host.starts_with("198.51.100.")) {
        ++failed_builds_;
        co_return tl::unexpected(kit::errors::New("connection refused"));
      }
      {
        // operator[] creates an empty list for names never scripted, so those skip straight to a
        // successful build.
        std::lock_guard lock(mu_);
        auto& causes = failures_[dev->Name];
        if (!causes.empty()) {
          ++failed_builds_;
          // The cause is copied before erase, because erasing the front would leave a reference to
          // it dangling.
          const std::string cause = causes.front();
          causes.erase(causes.begin());
          co_return tl::unexpected(kit::errors::New(cause));
        }
      }
      auto built =
          std::make_shared<RecordingDevice>(dev, std::vector<std::string>{"snmp"}, inspect_part_);
      // Taken because test threads read built_ and origins_ through Built and BuiltOrigin while
      // builds run on the registry's tasks.
      std::lock_guard lock(mu_);
      built_[dev->Name].push_back(built);
      origins_[dev->Name] = origin;
      co_return built;
    };
    // Millisecond retry timing lets the polling tests see several failed builds within their
    // waits.
    parts.build_retry = {std::chrono::milliseconds(1), std::chrono::milliseconds(4)};
    zendor_ = std::make_shared<Zendor>(std::move(parts));
    // The lambda holds its own shared_ptr to the Zendor, so it stays alive until this task ends,
    // even while the Registry is being torn down.
    runtime::StartLabeledTask(
        ctx_, {{"role", "zendor"}, {"origin", "test"}},
        [z = zendor_, polling](runtime::Context c) { return z->Start(c, !polling); });
  }
  // Cancel first, then wait up to kTestWait for all registered tasks, so no task of one test
  // outlives its Registry into the next test.
  ~Registry() {
    cancel_();
    runtime::TaskRegistry::Wait(runtime::RealClock(),
                                runtime::RealClock().Now() + runtime::kTestWait);
  }

  Zendor& z() { return *zendor_; }
  // The next builds of name fail with these causes, in order.
  void FailFirst(const std::string& name, std::vector<std::string> causes) {
    std::lock_guard lock(mu_);
    failures_[name] = std::move(causes);
  }
  // Read without mu_: the counter is atomic.
  int FailedBuilds() const { return failed_builds_; }
  runtime::Context ctx() const { return ctx_; }

  // Queues the device and waits until the registry has added it.
  void Add(const std::shared_ptr<config::Device>& dev) {
    // AddDevice only queues the device. WaitUntilAdded yields true once the registry has added it,
    // and false when the build fails or the device is deleted or superseded, as the tests below
    // show.
    runtime::Await(zendor_->AddDevice(ctx_, dev, DeviceOrigin::Configured), "queuing " + dev->Name);
    EXPECT_TRUE(runtime::Await(zendor_->WaitUntilAdded(ctx_, dev), "adding " + dev->Name));
  }

  // The devices built under name, oldest first.
  std::vector<std::shared_ptr<RecordingDevice>> Built(const std::string& name) {
    std::lock_guard lock(mu_);
    return built_[name];
  }

  // The origin the latest build under name was given.
  DeviceOrigin BuiltOrigin(const std::string& name) {
    std::lock_guard lock(mu_);
    return origins_.at(name);
  }

  // Looks in the registry's live device map rather than in built_. The cast holds because this
  // builder only ever produces RecordingDevice.
  std::shared_ptr<RecordingDevice> Running(const std::string& name) {
    auto devices = zendor_->GetDevices();
    auto it = devices.find(name);
    return it == devices.end() ? nullptr : std::static_pointer_cast<RecordingDevice>(it->second);
  }

 private:
  std::string inspect_part_;
  std::shared_ptr<kit::metrics::Manager> metrics_;
  runtime::WaitGroup wg_;
  std::shared_ptr<Zendor> zendor_;
  runtime::Context ctx_;
  runtime::CancelFunc cancel_;
  // Guards built_, origins_ and failures_.
  std::mutex mu_;
  // Atomic because the builder increments it on registry tasks while tests read it through
  // FailedBuilds and WaitFor.
  std::atomic<int> failed_builds_ = 0;
  std::map<std::string, std::vector<std::shared_ptr<RecordingDevice>>> built_;
  std::map<std::string, DeviceOrigin> origins_;
  std::map<std::string, std::vector<std::string>> failures_;
};

TEST(ZendorTest, AddedDeviceIsConfiguredStartedAndCounted) {
  Registry r;
  // The gauge is global and shared with other tests, so only the change from this baseline is
  // checked.
  const double before = metrics::GlobalMetric.DeviceCount.Value();
  auto dev = NewDevice("r1", "192.0.2.1");
  r.Add(dev);
  ASSERT_TRUE(r.z().HasDevice("r1"));
  EXPECT_EQ(r.BuiltOrigin("r1"), DeviceOrigin::Configured);
  EXPECT_TRUE(dev->Configured);
  // The registry marks the device configured and starts it before WaitUntilAdded returns.
  EXPECT_TRUE(r.Running("r1")->started);
  // The gauge moves right after the device is marked added.
  runtime::WaitFor("the device count",
                   [&] { return metrics::GlobalMetric.DeviceCount.Value() - before == 1; });

  r.z().DeleteDevice("r1");
  EXPECT_FALSE(r.z().HasDevice("r1"));
  EXPECT_TRUE(r.Built("r1")[0]->stopped);
  r.z().DeleteDevice("r1");  // unknown now: nothing changes
  EXPECT_EQ(metrics::GlobalMetric.DeviceCount.Value() - before, 0);
}

// With a populator that never becomes ready, an added device still comes up, so readiness only
// holds back the loop and does not block adds.
TEST(ZendorTest, APopulatorThatNeverGetsReadyOnlyDelaysTheCommandLoop) {
  Registry r("{}", true);
  r.Add(NewDevice("r1", "192.0.2.1"));
  EXPECT_TRUE(r.z().HasDevice("r1"));
}

// Adding a second device under an existing name replaces the first. Two builds happen, but the
// gauge moves by 1, not 2.
TEST(ZendorTest, ReplacingADeviceStopsTheEarlierOne) {
  Registry r;
  const double before = metrics::GlobalMetric.DeviceCount.Value();
  r.Add(NewDevice("r1", "192.0.2.1"));
  r.Add(NewDevice("r1", "192.0.2.9"));
  auto built = r.Built("r1");
  ASSERT_EQ(built.size(), 2u);
  EXPECT_TRUE(built[0]->stopped);
  EXPECT_FALSE(built[1]->stopped);
  EXPECT_EQ(r.Running("r1")->Config()->Host, "192.0.2.9");
  runtime::WaitFor("the device count",
                   [&] { return metrics::GlobalMetric.DeviceCount.Value() - before == 1; });
}

TEST(ZendorTest, DeviceWhoseBuildFailsIsNeitherRegisteredNorMarkedAdded) {
  Registry r;
  auto dev = NewDevice("broken", "192.0.2.1");
  // AddDevice is awaited only to queue the device; the build fails afterwards.
  runtime::Await(r.z().AddDevice(r.ctx(), dev, DeviceOrigin::Configured), "queuing");
  // A run that waits for every configured device must not wait for it.
  EXPECT_FALSE(runtime::Await(r.z().WaitUntilAdded(r.ctx(), dev), "the failed device's wait"));
  EXPECT_EQ(r.FailedBuilds(), 1);
  EXPECT_FALSE(r.z().HasDevice("broken"));
  // A device added after a failed build still comes up, so one failure does not stall the command
  // loop.
  auto good = NewDevice("good", "192.0.2.2");
  runtime::Await(r.z().AddDevice(r.ctx(), good, DeviceOrigin::Configured), "queuing");
  EXPECT_TRUE(runtime::Await(r.z().WaitUntilAdded(r.ctx(), good), "the good device's wait"));
}

TEST(ZendorTest, WhilePollingAFailedBuildIsRetriedAndEachCauseLoggedOnce) {
  auto log = std::make_shared<logger::CaptureWriter>();
  // Log entries go to the capture writer for the whole scope below. The stderr writer is restored
  // only after the Registry, and so every task logging through it, is gone.
  logger::SetUpProcessLogger(log);
  {
    Registry r("{}", false, true);
    auto flaky = NewDevice("flaky", "192.0.2.1");
    // Four scripted failures, so the fifth build succeeds. Traced: 3 × "connection refused" + 1 ×
    // "no route to host" gives FailedBuilds 4 and "attempts":5.
    r.FailFirst("flaky", {"connection refused", "connection refused", "connection refused",
                          "no route to host"});
    runtime::Await(r.z().AddDevice(r.ctx(), flaky, DeviceOrigin::Configured), "queuing");
    EXPECT_TRUE(runtime::Await(r.z().WaitUntilAdded(r.ctx(), flaky), "the retried device"));
    EXPECT_TRUE(r.z().HasDevice("flaky"));
    EXPECT_EQ(r.FailedBuilds(), 4);
    std::vector<std::string> errors;
    for (const std::string& entry : log->Entries()) {
      auto line = nlohmann::json::parse(entry);
      // Only "new device" entries carry build errors. A cause repeated on consecutive attempts is
      // logged once, so the three identical refusals yield one entry.
      if (line["m"] == "new device") errors.push_back(line["error"].get<std::string>());
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"connection refused", "no route to host"}));
    EXPECT_TRUE(log->Contains(R"("attempts":5,"t")"));

    // A delete ends the retries of a device that never builds.
    auto broken = NewDevice("broken", "192.0.2.2");
    runtime::Await(r.z().AddDevice(r.ctx(), broken, DeviceOrigin::Configured), "queuing");
    // Flaky already accounts for 4 failures, so reaching 8 means "broken" has failed at least 4
    // times.
    runtime::WaitFor("a few retries", [&] { return r.FailedBuilds() >= 8; });
    r.z().DeleteDevice("broken");
    EXPECT_FALSE(runtime::Await(r.z().WaitUntilAdded(r.ctx(), broken), "the deleted device"));
    runtime::WaitFor("the retries to end",
                     [&] { return runtime::CountTasks("add-device", "broken") == 0; });
    EXPECT_FALSE(r.z().HasDevice("broken"));
  }
  logger::SetUpProcessLogger(logger::StderrWriter());
}

// The first host is in 198.51.100.x, so its builds keep failing. A second add under the same name
// succeeds, the first add's wait yields false, and its retry task ends.
TEST(ZendorTest, ALaterAddTakesOverFromADeviceStillRetried) {
  Registry r("{}", false, true);
  auto first = NewDevice("edge", "198.51.100.1");
  runtime::Await(r.z().AddDevice(r.ctx(), first, DeviceOrigin::Configured), "queuing");
  runtime::WaitFor("a few retries", [&] { return r.FailedBuilds() >= 3; });
  auto second = NewDevice("edge", "192.0.2.9");
  runtime::Await(r.z().AddDevice(r.ctx(), second, DeviceOrigin::Configured), "queuing");
  EXPECT_TRUE(runtime::Await(r.z().WaitUntilAdded(r.ctx(), second), "the later device"));
  EXPECT_FALSE(runtime::Await(r.z().WaitUntilAdded(r.ctx(), first), "the earlier device"));
  EXPECT_EQ(r.Running("edge")->Config()->Host, "192.0.2.9");
  runtime::WaitFor("the earlier device's retries to end", [&] {
    return runtime::CountTasks("add-device", "edge") == 0;
  });
}

TEST(ZendorTest, DiscoveredDevicesAreAddedAndUnansweredAddressesDropped) {
  Registry r;
  auto found = NewDevice("found", "192.0.2.7");
  // TrySend does not block, and a fresh registry's discovered channel has room.
  ASSERT_TRUE(r.z().GetDiscovery().discovered.TrySend(found));
  for (int i = 0; i < 150; ++i) {  // more than the queue holds: someone must take them
    auto sent = r.z().GetDiscovery().undiscovered.Send(r.ctx(), {"192.0.2.8"});
    // A falsy result means the send was taken. Every one of the 150 sends succeeding proves the
    // registry drains the undiscovered channel.
    ASSERT_FALSE(runtime::Await(std::move(sent), "an unanswered address to be taken"));
  }
  EXPECT_TRUE(runtime::Await(r.z().WaitUntilAdded(r.ctx(), found), "the discovered device"));
  EXPECT_TRUE(r.z().HasDevice("found"));
  // Devices arriving from discovery are built with the Discovered origin.
  EXPECT_EQ(r.BuiltOrigin("found"), DeviceOrigin::Discovered);
}

TEST(ZendorTest, ControlRequests) {
  Registry r;
  // This create mixes lowercase and capitalised keys and is still accepted, so key case does not
  // matter here.
  auto create = runtime::Await(r.z().Control(
      r.ctx(), "device", R"({"action":"create","config":{"Name":"c1","host":"192.0.2.5",
                                                 "config":{"snmp":{"community":"c"}}}})"));
  ASSERT_FALSE(create) << create;
  runtime::WaitFor("the created device", [&] { return r.z().HasDevice("c1"); });
  EXPECT_EQ(r.BuiltOrigin("c1"), DeviceOrigin::Created);

  // Only Override changes, so the running device receives a report update ("update:interfaces")
  // instead of being rebuilt.
  auto update = runtime::Await(
      r.z().Control(r.ctx(), "device",
                    R"({"Action":"update","Device":"c1","Config":{"Name":"c1","Host":"192.0.2.5",
          "Config":{"Snmp":{"Community":"c"}},
          "Override":{"Reports":{"interfaces":{"Change":{"Metrics":{"ifInOctets":{"Enabled":false}}}}}}}})"));
  ASSERT_FALSE(update) << update;
  auto enable = runtime::Await(
      r.z().Control(r.ctx(), "report", R"({"Action":"enable","Device":"c1","Report":"system"})"));
  ASSERT_FALSE(enable) << enable;
  runtime::WaitFor("the update and the enable",
                   [&] { return r.Running("c1")->Calls().size() == 2; });
  auto calls = r.Running("c1")->Calls();
  // Sorted because the update and the enable may reach the device in either order.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"enable:system", "update:interfaces"}));
  // One build so far: neither the override update nor the report enable rebuilt the device.
  EXPECT_EQ(r.Built("c1").size(), 1u);

  // A client setting is no report update: the device is built again.
  auto settings = runtime::Await(r.z().Control(
      r.ctx(), "device",
      R"({"Action":"update","Device":"c1","Config":{"Name":"c1","Host":"192.0.2.5",
          "Config":{"Snmp":{"Community":"d"}}}})"));
  ASSERT_FALSE(settings) << settings;
  runtime::WaitFor("the replacing device", [&] { return r.Built("c1").size() == 2; });
  runtime::WaitFor("the replaced device to stop", [&] { return r.Built("c1")[0]->stopped.load(); });
  EXPECT_EQ(r.Running("c1"), r.Built("c1")[1]);
  // The rebuild keeps the Created origin from the first build, not the origin of an update.
  EXPECT_EQ(r.BuiltOrigin("c1"), DeviceOrigin::Created) << "a rebuilt device keeps its origin";
  EXPECT_EQ(r.Built("c1")[1]->Config()->Config.Snmp->Community->Value(), "d");

  auto del =
      runtime::Await(r.z().Control(r.ctx(), "device", R"({"Action":"delete","Device":"c1"})"));
  ASSERT_FALSE(del) << del;
  EXPECT_FALSE(r.z().HasDevice("c1"));
  EXPECT_TRUE(r.Built("c1")[1]->stopped);
  auto unknown =
      runtime::Await(r.z().Control(r.ctx(), "device", R"({"Action":"delete","Device":"zz"})"));
  // Deleting an unknown device through control is not an error.
  EXPECT_FALSE(unknown);
}

TEST(ZendorTest, ControlRequestErrors) {
  Registry r;
  // One byte over the limit. The expected message below shows the limit is 1048576 bytes, so this
  // body is 1048577 bytes.
  const std::string big(Zendor::kMaxControlBody + 1, ' ');
  const struct {
    std::string path, body, error;
  } cases[] = {
      {"devices", "{}", "invalid control message: devices"},
      {"device/x", "{}", "invalid control message: device/x"},
      {"device", R"({"Action":"remove","Device":"d"})", "unsupported request: {remove d}"},
      {"report", R"({"Action":"toggle","Device":"d","Report":"r"})",
       "unsupported request: {toggle d r}"},
      {"device", "null", "control request must be a JSON object"},
      {"device", "{", "invalid JSON in control request"},
      {"device", R"({"Action":"create"})", "control request create has no Config"},
      {"device", R"({"Action":"update","Device":"d","Config":null})",
       "control request update has no Config"},
      {"device", R"({"Action":"create","Config":{"Name":"d","Config":{"Snmp":{"Port":"x"}}}})",
       "json: cannot read string into Config.Config.Snmp.Port"},
      {"device", R"({"Action":"create","Config":{"Host":"192.0.2.1"}})",
       "control request create: device name is empty"},
      {"device", R"({"Action":"update","Device":"d","Config":{"Name":"d","Host":""}})",
       "control request update: device \"d\": host is empty"},
      {"device",
       R"({"Action":"create","Config":{"Name":")" + std::string(900000, 'n') +
           R"(","Host":"192.0.2.1"}})",
       "control request create: device name of 900000 bytes is longer than 255 bytes"},
      {"device", R"({"Action":"create","Config":{"Name":"d\u0007","Host":"192.0.2.1"}})",
       "control request create: device name \"d\\a\" holds a control character"},
      // gRPC would end the process at the device's first gNMI call.
      {"device",
       R"({"Action":"create","Config":{"Name":"d","Host":"192.0.2.1",)"
       R"("Config":{"Gnmi":{"Password":"hunter2\n"}}}})",
       "control request create: device \"d\": gnmi password holds a control character or a byte "
       "outside printable ASCII, which gRPC metadata cannot carry"},
      {"device",
       R"({"Action":"update","Device":"d","Config":{"Name":"d","Host":"192.0.2.1",)"
       R"("Config":{"Gnmi":{"Username":"hunter\u00e4"}}}})",
       "control request update: device \"d\": gnmi username holds a control character or a byte "
       "outside printable ASCII, which gRPC metadata cannot carry"},
      {"device", R"({"Action":7})", "json: cannot read number into Action"},
      {"device", big, "control request body of 1048577 bytes exceeds 1048576 bytes"},
  };
  for (const auto& c : cases) {
    // Every case must fail with exactly this message. The failure note prints only the first 60
    // characters of the body so the 1 MiB case stays readable.
    kit::errors::Error err = runtime::Await(r.z().Control(r.ctx(), c.path, c.body));
    EXPECT_EQ(err.Message(), c.error) << c.path << " " << c.body.substr(0, 60);
  }
}

// A minimal main file that passes the reload's checks, giving every device a default SNMP v2c
// community.
constexpr const char* kMainFile = "default:\n  snmp:\n    version: v2c\n    community: public\n";

// Each device entry passed in must be indented two spaces to sit under "devices:".
std::string DevicesDocument(const std::string& devices) {
  return "version: 1\nmetadata: {name: site, kind: devices}\ndevices:\n" + devices;
}

// The second directory keeps "same" as it was, adds overrides to "tuned", changes the host of
// "moved", drops "gone" and adds "new".
TEST(ZendorTest, ReloadAddsAppliesReplacesAndRemoves) {
  Registry r;
  config::TempDir first;
  first.Write({{"config.yml", kMainFile},
               {"devices/site.yml", DevicesDocument("  same: {host: 192.0.2.1}\n"
                                                    "  tuned: {host: 192.0.2.2}\n"
                                                    "  moved: {host: 192.0.2.3}\n"
                                                    "  gone: {host: 192.0.2.4}\n")}});
  // The reloader is given a label and the directory holding config.yml and devices/.
  auto err = runtime::Await(r.z().DeviceReloader(r.ctx(), {"b1", first.path().string()}));
  ASSERT_FALSE(err) << err;
  for (const char* name : {"same", "tuned", "moved", "gone"}) {
    runtime::WaitFor(std::string("device ") + name, [&] { return r.z().HasDevice(name); });
  }

  config::TempDir second;
  second.Write({{"config.yml", kMainFile},
                {"devices/site.yml",
                 DevicesDocument("  same: {host: 192.0.2.1}\n"
                                 "  tuned:\n    host: 192.0.2.2\n    override:\n      reports:\n"
                                 "        zeta: {change: {metrics: {m: {enabled: false}}}}\n"
                                 "        alpha: {change: {metrics: {m: {enabled: false}}}}\n"
                                 "  moved: {host: 192.0.2.33}\n"
                                 "  new: {host: 192.0.2.5}\n")}});
  err = runtime::Await(r.z().DeviceReloader(r.ctx(), {"b2", second.path().string()}));
  ASSERT_FALSE(err) << err;
  runtime::WaitFor("the new and the replaced device", [&] {
    auto moved = r.Running("moved");
    return r.z().HasDevice("new") && moved && moved->Config()->Host == "192.0.2.33";
  });
  EXPECT_FALSE(r.z().HasDevice("gone"));
  EXPECT_TRUE(r.Built("gone")[0]->stopped);
  EXPECT_TRUE(r.Built("moved")[0]->stopped);
  // A device whose config did not change is neither rebuilt nor stopped.
  EXPECT_EQ(r.Built("same").size(), 1u);
  EXPECT_FALSE(r.Built("same")[0]->stopped);
  EXPECT_EQ(r.Built("tuned").size(), 1u);
  // Overrides alone are sent as report updates to the running device, in name order: alpha before
  // zeta, although zeta comes first in the file.
  EXPECT_EQ(r.Built("tuned")[0]->Calls(),
            (std::vector<std::string>{"update:alpha", "update:zeta"}));
}

TEST(ZendorTest, ReloadWithoutItsMainFileTouchesNothing) {
  Registry r;
  r.Add(NewDevice("keep", "192.0.2.1"));
  config::TempDir empty;
  // A directory without config.yml makes the reload return an error and leaves running devices
  // alone.
  EXPECT_TRUE(runtime::Await(r.z().DeviceReloader(r.ctx(), {"b", empty.path().string()})));
  EXPECT_TRUE(r.z().HasDevice("keep"));
}

// The reloaded main file is held to the checks of a start: a token that
// cannot travel in a request head fails the reload before any device moves.
TEST(ZendorTest, ReloadRefusesATokenWithALineBreak) {
  // The trailing newline is what the reload must refuse.
  ASSERT_FALSE(kit::env::Set("ZT_RELOAD_TOKEN", "hunter2\n"));
  Registry r;
  r.Add(NewDevice("keep", "192.0.2.1"));
  config::TempDir dir;
  dir.Write({{"config.yml",
              "export:\n  influx:\n    endpoint: http://db\n    token: ${env:ZT_RELOAD_TOKEN}\n"},
             {"devices/site.yml", DevicesDocument("  other: {host: 192.0.2.2}\n")}});
  kit::errors::Error err =
      runtime::Await(r.z().DeviceReloader(r.ctx(), {"b", dir.path().string()}));
  EXPECT_EQ(err.Message(), (dir.path() / "config.yml").string() +
                               ": export influx token: environment variable ZT_RELOAD_TOKEN ends in "
                               "a line break, which would end the request head early; remove it (a "
                               "secret made from a file keeps the file's last line break) at 4:12");
  // The failed reload neither removed "keep" nor added "other".
  EXPECT_TRUE(r.z().HasDevice("keep"));
  EXPECT_FALSE(r.z().HasDevice("other"));
}

// A gNMI password that gRPC metadata cannot carry fails the reload, named
// with its device and variable, before any device moves.
TEST(ZendorTest, ReloadRefusesAGnmiPasswordThatMetadataCannotCarry) {
  ASSERT_FALSE(kit::env::Set("ZT_RELOAD_GNMI", "hunter2\n"));
  Registry r;
  r.Add(NewDevice("keep", "192.0.2.1"));
  config::TempDir dir;
  dir.Write({{"config.yml", kMainFile},
             {"devices/site.yml",
              DevicesDocument("  other:\n    host: 192.0.2.2\n"
                              "    gnmi: {password: \"${env:ZT_RELOAD_GNMI}\"}\n")}});
  kit::errors::Error err =
      runtime::Await(r.z().DeviceReloader(r.ctx(), {"b", dir.path().string()}));
  EXPECT_EQ(err.Message(),
            "scanning " + (dir.path() / "devices").string() +
                ": site.yml: invalid list item: 'other': gnmi at 6:11: gnmi password: environment "
                "variable ZT_RELOAD_GNMI ends in a line break, which gRPC metadata cannot carry; "
                "remove it (a secret made from a file keeps the file's last line break) at 6:22");
  EXPECT_TRUE(r.z().HasDevice("keep"));
  EXPECT_FALSE(r.z().HasDevice("other"));
}

// Reloaded devices run with the variables their secrets read, so the
// environment listing leaves those out from then on.
TEST(ZendorTest, InspectElidesTheVariablesOfReloadedSecrets) {
  // Two variables are read by secrets in the reload below, one from the main file and one from a
  // device; the third is never referenced.
  ASSERT_FALSE(kit::env::Set("TARVIX_ZT_COMMUNITY", "hunter2"));
  ASSERT_FALSE(kit::env::Set("TARVIX_ZT_MAIN_COMMUNITY", "hunter2"));
  ASSERT_FALSE(kit::env::Set("TARVIX_ZT_PLAIN", "shown"));
  Registry r;
  auto listed = [&] {
    // Inspect with the first field true, which InspectSelectsDevicesAndMasksCredentials shows
    // lists devices as empty objects. Only the "env" list is read here.
    return runtime::Await(r.z().Inspect({true, {}}))["env"].get<std::vector<std::string>>();
  };
  auto has = [](const std::vector<std::string>& env, const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  // Before any reload reads the variable, its value is listed in full.
  EXPECT_TRUE(has(listed(), "TARVIX_ZT_COMMUNITY=hunter2"));
  config::TempDir dir;
  dir.Write({{"config.yml",
              "shared:\n  lab:\n    snmp: {community: \"${env:TARVIX_ZT_MAIN_COMMUNITY}\"}\n"},
             {"devices/site.yml",
              DevicesDocument("  a:\n    host: 192.0.2.1\n"
                              "    snmp: {community: \"${env:TARVIX_ZT_COMMUNITY}\"}\n")}});
  kit::errors::Error err =
      runtime::Await(r.z().DeviceReloader(r.ctx(), {"b", dir.path().string()}));
  ASSERT_FALSE(err) << err.Message();
  const std::vector<std::string> env = listed();
  EXPECT_TRUE(has(env, "TARVIX_ZT_COMMUNITY=(elided)"));
  EXPECT_TRUE(has(env, "TARVIX_ZT_MAIN_COMMUNITY=(elided)"));
  // A variable no reloaded secret reads keeps its value in the listing.
  EXPECT_TRUE(has(env, "TARVIX_ZT_PLAIN=shown"));
}

TEST(ZendorTest, InspectSelectsDevicesAndMasksCredentials) {
  // Every recording device returns this document for inspection. It mixes credential keys with an
  // ordinary one, max_oids.
  Registry r(R"({"host":"192.0.2.1","sources":{"snmp":{"community":"public","auth_key":"k",
               "Password":"p","max_oids":"10"}},"polling":{"timeout":"1s"}})");
  r.Add(NewDevice("a", "192.0.2.1"));
  r.Add(NewDevice("b", "192.0.2.2"));

  // Selects "a" with fetching and names an unknown device. Only "a" appears in the result, and the
  // unknown name is ignored without an error.
  auto doc = runtime::Await(r.z().Inspect({false, {{"a", true}, {"unknown", false}}}));
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // These keys in this order are the whole top level of the document.
  EXPECT_EQ(keys, (std::vector<std::string>{"bundle-version", "commit", "devices", "endpoints",
                                            "env", "fdinfo", "running-for", "runtime", "started",
                                            "system", "version"}));
  ASSERT_EQ(doc["devices"].size(), 1u);
  EXPECT_EQ(doc["devices"]["a"]["fetched"], true);
  const auto& snmp = doc["devices"]["a"]["sources"]["snmp"];
  EXPECT_EQ(snmp["community"], "********");
  EXPECT_EQ(snmp["auth_key"], "********");
  EXPECT_EQ(snmp["Password"], "********");
  // Keys community, auth_key and Password are masked. max_oids is left as is.
  EXPECT_EQ(snmp["max_oids"], "10");
  EXPECT_EQ(doc["endpoints"]["discovery"], "https://********@disco.example");
  EXPECT_GT(doc["fdinfo"]["in_use"].get<std::uint64_t>(), 0u);
  EXPECT_GT(doc["fdinfo"]["current_limit"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(doc["bundle-version"], "test-bundle");
  // The start time string carries a " m=+" part.
  EXPECT_NE(doc["started"].get<std::string>().find(" m=+"), std::string::npos);

  auto all = runtime::Await(r.z().Inspect({}));
  EXPECT_EQ(all["devices"].size(), 2u);
  EXPECT_EQ(all["devices"]["b"]["fetched"], false);
  auto system_only = runtime::Await(r.z().Inspect({true, {}}));
  // With the first field true, a device appears as an empty object.
  EXPECT_EQ(system_only["devices"]["a"], nlohmann::ordered_json::object());
}

TEST(ZendorTest, FrontDoorsCheckDeviceAndFeature) {
  Registry r;
  r.Add(NewDevice("s", "192.0.2.1"));  // features: snmp only
  auto ctx = r.ctx();
  // Unknown devices are reported by name before any feature check.
  EXPECT_EQ(runtime::Await(r.z().SnmpWalk("x", "1.3", std::nullopt, {})).Message(),
            "snmp walk requested for unknown device x");
  EXPECT_FALSE(runtime::Await(r.z().SnmpWalk("s", "1.3", std::nullopt, {})));
  EXPECT_EQ(r.z().CancelSnmpWalk("x").Message(), "can't cancel snmp walk for unknown device x");
  EXPECT_EQ(runtime::Await(r.z().GnmiCapabilities(ctx, "x")).error().Message(),
            "gnmi capabilities requested for unknown device x");
  // A known device without the feature gets a "disabled" message instead of an unknown-device one.
  EXPECT_EQ(runtime::Await(r.z().GnmiCapabilities(ctx, "s")).error().Message(),
            "can't gnmi capabilities device s (gnmi disabled)");
  EXPECT_EQ(runtime::Await(r.z().GnmiSubscribeOnce(ctx, "s", "/a", "json")).error().Message(),
            "can't gnmi subscribe once device s (gnmi disabled)");
  EXPECT_EQ(r.z().PollLegacyMetadata("s").Message(),
            "can't poll legacy metadata for device s (metadata polling disabled)");
  EXPECT_EQ(r.z().PollLegacyMetadata("x").Message(),
            "poll legacy metadata requested for unknown device x");
}

// Precedence as traced by the cases: a backend section with a token wins even over a complete
// control endpoint, and its email stays empty. A complete control endpoint comes next. A control
// endpoint missing its token falls back to the environment variables.
TEST(ZendorTest, BackendCredentialsComeFromTheFirstSourceThatApplies) {
  ASSERT_FALSE(kit::env::Set("TARVIX_API_EMAIL", "env@example"));
  ASSERT_FALSE(kit::env::Set("TARVIX_API_TOKEN", "env-token"));
  const struct {
    const char* name;
    std::function<void(config::Config&)> set;
    std::string email, token;
  } cases[] = {
      {"backend section without email wins",
       [](config::Config& c) {
         c.Export.Tarvix.emplace().Token = kit::secret::Secret("t1");
         c.ControlEndpoint.Email = kit::secret::Secret("ce@example");
         c.ControlEndpoint.Token = kit::secret::Secret("ce-token");
       },
       "", "t1"},
      {"complete control endpoint",
       [](config::Config& c) {
         c.ControlEndpoint.Email = kit::secret::Secret("ce@example");
         c.ControlEndpoint.Token = kit::secret::Secret("ce-token");
       },
       "ce@example", "ce-token"},
      {"control endpoint without token",
       [](config::Config& c) { c.ControlEndpoint.Email = kit::secret::Secret("ce@example"); },
       "env@example", "env-token"},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    c.set(cfg);
    // FindTarvixApiCreds reads only the config and the environment, so each case starts from a
    // fresh default Config.
    auto [email, token] = FindTarvixApiCreds(cfg);
    EXPECT_EQ(email.Value(), c.email) << c.name;
    EXPECT_EQ(token.Value(), c.token) << c.name;
  }
  // Unset so later tests do not inherit these credentials; a falsy result means the unset
  // succeeded.
  EXPECT_FALSE(kit::env::Unset("TARVIX_API_EMAIL"));
  EXPECT_FALSE(kit::env::Unset("TARVIX_API_TOKEN"));
}

}  // namespace
}  // namespace zendor::zendor
