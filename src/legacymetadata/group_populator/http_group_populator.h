#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "legacymetadata/group_populator/group_populator.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "logger/logger.h"

namespace zendor::kit::metrics {
class Manager;
}
namespace zendor::metrics {
struct PopulateDynamicInterfaceGroupMetrics;
}

namespace zendor::legacymetadata::group_populator {

// Gathers repopulation requests of all devices and sends at most one to the
// backend per PollInterval.
class HttpGroupPopulator : public GroupPopulator {
 public:
  static constexpr std::chrono::seconds PollInterval{60};

  HttpGroupPopulator(kit::runtime::Context ctx, kit::runtime::BlockingPool& calls,
                     std::string api_url, std::string cid, const kit::runtime::Clock& clock,
                     std::shared_ptr<metrics::PopulateDynamicInterfaceGroupMetrics> metrics,
                     logger::Logger log);

  kit::runtime::Signal IsReady() const override { return is_ready_; }
  void NeedsPopulating() override;
  kit::runtime::Task<void> Run() override;
  void SetAuthInfo(kit::secret::Secret email, kit::secret::Secret token) override;

 private:
  kit::runtime::Task<void> Populate();

  kit::runtime::Context ctx_;
  kit::runtime::BlockingPool& calls_;
  std::string cid_;
  std::string api_url_;
  kit::secret::Secret api_email_;
  kit::secret::Secret api_token_;
  kit::runtime::Signal is_ready_;
  const kit::runtime::Clock& clock_;
  std::shared_ptr<metrics::PopulateDynamicInterfaceGroupMetrics> metrics_;
  std::atomic<bool> needs_populating_ = false;
  logger::Logger log_;
};

// proto_and_domain empty: https and the backend API host of TARVIX_REGION.
// The metric set is registered in manager; failing that is fatal. clock must
// outlive the populator; its calls run on calls' threads, which must outlive
// every call.
std::shared_ptr<HttpGroupPopulator> NewHttpGroupPopulator(
    kit::runtime::Context ctx, kit::runtime::BlockingPool& calls, std::string proto_and_domain,
    std::string cid, const kit::runtime::Clock& clock, const kit::metrics::Manager& manager,
    const logger::Logger& log);

}  // namespace zendor::legacymetadata::group_populator
