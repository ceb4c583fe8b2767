/*
 * Adapts the device registry to the socket::PVXZendor interface that the remote operations call.
 * Each method moves its arguments into the registry method of the same purpose and returns that
 * task or result unchanged. The adapter's only state is a shared pointer to the registry. Inspect
 * alone runs as a coroutine of its own: it awaits the registry's document and returns it as a
 * successful result. Switching raw SNMP metrics per device is refused with an error.
 */
#include "cmd/registry_front_doors.h"

#include <nlohmann/json.hpp>

#include "gnmi/gnmi.pb.h"
#include "lib/kit/runtime/task.h"
#include "zendor/zendor.h"

namespace zendor::cmd {
namespace {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

class RegistryFrontDoors final : public socket::PVXZendor {
 public:
  explicit RegistryFrontDoors(std::shared_ptr<const zendor::Zendor> registry)
      : registry_(std::move(registry)) {}

  errors::Error CancelSnmpWalk(const std::string& device) override {
    return registry_->CancelSnmpWalk(device);
  }

  runtime::Task<errors::Error> SnmpWalk(std::string device, std::string oid,
                                        std::optional<config::SNMPOptions> options,
                                        socket::PduCallback callback) override {
    return registry_->SnmpWalk(std::move(device), std::move(oid), std::move(options),
                               std::move(callback));
  }

  runtime::Task<errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>> GnmiCapabilities(
      runtime::Context ctx, std::string device) override {
    return registry_->GnmiCapabilities(std::move(ctx), std::move(device));
  }

  runtime::Task<errors::Result<socket::GnmiResponses>> GnmiSubscribeOnce(runtime::Context ctx,
                                                                 std::string device,
                                                                 std::string path,
                                                                 std::string encoding) override {
    return registry_->GnmiSubscribeOnce(std::move(ctx), std::move(device), std::move(path),
                                        std::move(encoding));
  }

  runtime::Task<errors::Result<nlohmann::ordered_json>> Inspect(
      config::InspectRequest request) override {
    auto inspect = registry_->Inspect(std::move(request));
    // The registry gives a plain document, so awaiting it here and returning it wraps it as the
    // value of the Result; this path yields no error.
    nlohmann::ordered_json document = co_await std::move(inspect);
    co_return document;
  }

  errors::Error PollLegacyMetadata(const std::string& device) override {
    return registry_->PollLegacyMetadata(device);
  }

  // Raw SNMP logging is always on; it cannot be switched per device.
  errors::Error EnableSNMPRawMetrics(const std::vector<std::string>&) override {
    return errors::New("SNMP verbose logging is on for all devices and can't be switched off");
  }

  // Settings and the status endpoint are read from the registry on each call; nothing is cached
  // here.
  config::SettingsLayers Settings() const override { return registry_->GetSettings(); }
  config::DiscoControlEndpoint DiscoStatusEndpoint() const override {
    return registry_->GetDiscoStatusEndpoint();
  }

 private:
  // Through a pointer to const, only the registry's const methods can be called, device operations
  // included.
  const std::shared_ptr<const zendor::Zendor> registry_;
};

}  // namespace

std::shared_ptr<socket::PVXZendor> NewRegistryFrontDoors(
    std::shared_ptr<const zendor::Zendor> registry) {
  return std::make_shared<RegistryFrontDoors>(std::move(registry));
}

}  // namespace zendor::cmd
