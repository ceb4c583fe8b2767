#include <gtest/gtest.h>

#include "backends/testing/factory_fixture.h"
#include "gnmi/testing/target_server.h"

namespace zendor::device {
namespace {

using namespace backends::testing;

const std::string kHeldBack = "held back records of gNMI values not published since the previous run";

// One notification of the interface's octet counter, which the test target
// sends again at every sample interval.
gnmi::SimulatedPaths Recordings() {
  auto recording = gnmi::gnmirec::Parsegnmirec("subscription-path: " + kGnmiPath + R"(
{"update": {"prefix": {"elem": [{"name": "interfaces"}, {"name": "interface", "key": {"name": "eth0"}}]},
  "update": [{"path": {"elem": [{"name": "state"}, {"name": "in-octets"}]}, "val": {"uintVal": "5"}}]}
}
)",
                                               "dev");
  EXPECT_TRUE(recording) << recording.error();
  return {{recording->SubscriptionPath, recording->Subs}};
}

// A device whose simulated SNMP answers keep it reachable and whose gNMI
// stream comes from a test target on loopback, sampled every second; its
// report's script exports the counter every second.
struct StreamingDevice {
  StreamingDevice() {
    auto stream = std::make_shared<config::Source>();
    stream->Name = "counters";
    stream->Path = "/" + kGnmiPath;
    stream->Mode = "SAMPLE";
    stream->Extra.SampleInterval = 1s;
    stream->Origin = "sources.yml";
    const config::SourceGroups sources = {{"telemetry", {stream}}};
    auto report = MakeReport("octets", R"(interval: {period: 1s, delay: false}
sources: [counters]
script: !starlark |
  load('zendor', 'source')
  def execute(report):
      octets = source.select('interfaces/interface[name=eth0]/state/in-octets')
      if octets != None:
          report.append().append('in', octets, metric=True)
)");
    auto profile = MakeProfile("streaming", "{features: [gnmi]}", {"gnmi-reports"});
    auto streaming = std::make_shared<config::Profile>(*profile);
    streaming->Sources = {"telemetry"};
    harness.profiles_ =
        config::NewProfiles({{"streaming", streaming}}, {{"gnmi-reports", {report}}}, {}, sources);
    harness.dependencies_.Sources = config::NewSources(sources);
    config = FactoryHarness::Config();
    config->Config.Gnmi->Enabled = true;
    config->Config.Gnmi->Port = std::to_string(target.Port());
    config->Config.Gnmi->Insecure = true;
    data = FactoryHarness::Data(kCisco);
    data.Gnmi.clear();  // the stream comes from the target
    device = harness.Start(config, &data);
  }
  ~StreamingDevice() {
    if (device) FactoryHarness::StopAndDrain(*device);
  }

  std::size_t HeldBack() const { return FactoryHarness::Logged({config->Name, kHeldBack}); }
  // A script's records carry no device-id hash.
  std::size_t Exported() const { return harness.exporter_.Records("octets", 0).size(); }
  void AwaitExported(std::size_t n) const {
    runtime::WaitFor("records of octets", [&] { return Exported() >= n; });
  }

  gnmi::SimulatedPaths recordings = Recordings();
  gnmi::TestTargetServer target{recordings, {}};
  FactoryHarness harness;
  std::shared_ptr<config::Device> config;
  common::DeviceSimulatedData data;
  std::shared_ptr<Device> device;
};

// While the target's stream is silent the runs find nothing published and
// export nothing; records resume with the publications.
TEST(ReporterGnmiLiveTest, ASilentStreamIsNotExportedAgain) {
  StreamingDevice live;
  live.AwaitExported(2);
  const std::size_t held = live.HeldBack();
  live.target.SetSilent(true);
  // A notification on its way when the target fell silent may still be
  // exported; a run after the first one held back exports nothing.
  runtime::WaitFor("runs to hold their records back", [&] { return live.HeldBack() >= held + 2; });
  const std::size_t silent = live.Exported();
  runtime::WaitFor("three more runs to hold back", [&] { return live.HeldBack() >= held + 5; });
  EXPECT_EQ(live.Exported(), silent) << "records of a silent stream";
  live.target.SetSilent(false);
  live.AwaitExported(silent + 3);
}

}  // namespace
}  // namespace zendor::device
