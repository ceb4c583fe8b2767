/*
 * Adapts the legacy interface-metadata collector to the poller interface that devices use.
 * StartLegacyMetadata awaits legacymetadata::Start and, when it succeeds, wraps the resulting
 * poller in LegacyMetadataPoller, whose PollNow forwards to it. An error from Start is passed
 * through unchanged.
 */
#include "backends/metadata_start.h"

#include "device/metadata_poller.h"
#include "lib/kit/runtime/task.h"

namespace zendor::backends {

namespace {

// Holds shared ownership of the legacy poller, so the collector stays alive for as long as a
// device keeps this wrapper.
class LegacyMetadataPoller final : public device::MetadataPoller {
 public:
  explicit LegacyMetadataPoller(std::shared_ptr<legacymetadata::metadata::Poller> poller)
      : poller_(std::move(poller)) {}

  void PollNow() override { poller_->PollNow(); }

 private:
  std::shared_ptr<legacymetadata::metadata::Poller> poller_;
};

}  // namespace

kit::runtime::Task<kit::errors::Result<std::shared_ptr<device::MetadataPoller>>>
StartLegacyMetadata(kit::runtime::Context ctx, kit::runtime::BlockingPool& calls,
                    kit::runtime::BlockingPool& lookups, const config::Device& device,
                    kit::secret::Secret apiEmail, kit::secret::Secret apiToken,
                    std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator,
                    legacymetadata::ReplayingGetter replay, bool addedAtRuntime,
                    logger::Logger log) {
  // Only the email is passed as its plain value; the token stays wrapped in a Secret.
  auto starting = legacymetadata::Start(std::move(ctx), calls, lookups, device, apiEmail.Value(),
                                        std::move(apiToken), std::move(populator),
                                        std::move(replay), addedAtRuntime, std::move(log));
  auto poller = co_await std::move(starting);
  // A failed start yields no poller, and its error is returned as it is.
  if (!poller) co_return tl::unexpected(poller.error());
  co_return std::make_shared<LegacyMetadataPoller>(std::move(*poller));
}

}  // namespace zendor::backends
