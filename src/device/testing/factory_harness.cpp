// The members of the factory harness that know its backends.
#include "backends/testing/recorded_backends.h"
#include "device/testing/factory_fixture.h"

namespace zendor::device::testing {

// Each harness shares the process logger, the static capture writer and the global metrics, so
// their setup runs only at the first construction in the process.
FactoryHarness::FactoryHarness()
    : backends_(std::make_shared<backends::testing::RecordedBackends>()) {
  static const bool once = [] {
    logger::SetUpProcessLogger(Log());
    logger::SetGlobalLevel(logger::Level::Debug);
    auto err = metrics::InitGlobalMetrics(*kit::metrics::NewManager(), "b1");
    EXPECT_FALSE(err) << err;
    return true;
  }();
  (void)once;
  // The exporter and every device built later run under this context. The destructor cancels it
  // and waits until no task labelled as the test exporter or as started by a device is left.
  std::tie(ctx_, cancel_) = runtime::WithCancel(runtime::Background());
  runtime::StartLabeledTask(ctx_, {{"role", "test-exporter"}, {"origin", "test"}},
                            [this](runtime::Context ctx) { return exporter_.Start(ctx); });
  dependencies_.Profiles = &profiles_;
  dependencies_.Sources = config::NewSources(Sources());
  dependencies_.Exporter = &exporter_;
  dependencies_.Engine = &engine_;
  dependencies_.Pinger = &pinger_;
  dependencies_.MetricManager = manager_.get();
  dependencies_.IntervalFactory = &intervals_;
  dependencies_.DeviceProfileBundleVersion = "b1";
  dependencies_.Backends = backends_;
}

kit::errors::Result<std::shared_ptr<Device>> FactoryHarness::New(
    std::shared_ptr<config::Device> config, const common::DeviceSimulatedData* data) {
  // The data is recorded under the device's name before the factory builds it.
  if (data != nullptr) backends_->Record(config->Name, *data);
  // The factory is built at the first call and gets dependencies_ as an rvalue, so later changes
  // to dependencies_ reach no device.
  if (!factory_) factory_ = std::make_unique<Factory>(std::move(dependencies_));
  return runtime::Await(factory_->New(ctx_, std::move(config), false, false),
                        "the factory to build the device");
}

}  // namespace zendor::device::testing
