#pragma once

#include <memory>
#include <string>

#include "config/main/main_config.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/wait_group.h"
#include "shutdown/manager.h"
#include "ticker/interval.h"
#include "zendor/zendor.h"

namespace zendor::zendor::testing {

// A running registry over the bundled example in examples_dir: its main file,
// documents and recordings, every configured device added and built, as in a
// run of -r N. Live: no recordings and no configured device; the test adds
// devices that poll live agents, as in daemon mode. A failed step fails the
// test and leaves registry null. Stop ends it and waits for every task to end.
struct ExampleRegistry {
  enum class Mode { Replayed, Live };
  explicit ExampleRegistry(const std::string& examples_dir, Mode mode = Mode::Replayed);
  void Stop();

  config::Config cfg;  // before the registry, which reads it for its life
  std::shared_ptr<kit::metrics::Manager> metrics;
  ticker::IntervalFactory intervals;
  kit::runtime::Context ctx;
  kit::runtime::CancelFunc cancel;
  std::shared_ptr<shutdown::Manager> shutdown;
  kit::runtime::WaitGroup wg;
  std::shared_ptr<Zendor> registry;
};

}  // namespace zendor::zendor::testing
