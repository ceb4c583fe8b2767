/*
 * Connects the local HTTP API to the registry and starts it. RegistryOperations adapts
 * zendor::Zendor to socket::Zendor by forwarding each call to a shared registry. LocalApiAddress
 * picks the listen address from the --socket flag or the config section. StartLocalApi counts the
 * API in the wait group, then starts a labelled task that runs socket::Start with the program's
 * name-lookup and blocking pools.
 */
#include "cmd/local_api.h"

#include <nlohmann/json.hpp>

#include "cmd/outgoing_pools.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "socket/start.h"

namespace zendor::cmd {

namespace {

class RegistryOperations : public socket::Zendor {
 public:
  explicit RegistryOperations(std::shared_ptr<zendor::Zendor> registry)
      : registry_(std::move(registry)) {}

  // The arguments are moved into the registry's task, which this coroutine keeps and awaits, so
  // the result is the registry's own.
  kit::runtime::Task<kit::errors::Error> Control(kit::runtime::Context ctx, std::string command,
                                                 std::string raw_json) override {
    auto control = registry_->Control(std::move(ctx), std::move(command), std::move(raw_json));
    co_return co_await std::move(control);
  }

  kit::runtime::Task<nlohmann::ordered_json> Inspect(
      config::InspectRequest request) const override {
    auto inspect = registry_->Inspect(std::move(request));
    co_return co_await std::move(inspect);
  }

  // This returns the registry's manager by reference, so it is valid only while the registry
  // lives.
  const kit::metrics::Manager& Metrics() const override { return registry_->Metrics(); }

  kit::errors::Result<std::vector<std::string>> ReportsForOid(
      const std::string& sysoid) const override {
    return registry_->ReportsForOid(sysoid);
  }

 private:
  // The shared ownership keeps the registry alive for as long as the API holds this adapter.
  std::shared_ptr<zendor::Zendor> registry_;
};

}  // namespace

std::shared_ptr<socket::Zendor> NewRegistryOperations(std::shared_ptr<zendor::Zendor> registry) {
  return std::make_shared<RegistryOperations>(std::move(registry));
}

std::optional<std::string> LocalApiAddress(const std::string& socket_flag,
                                           const config::Socket& section) {
  // A non-empty flag wins even when the section is disabled: flag ":9000" with a disabled section
  // gives ":9000".
  if (!socket_flag.empty()) return socket_flag;
  if (section.Enabled) return section.Address;
  return std::nullopt;
}

void StartLocalApi(kit::runtime::Context ctx, kit::runtime::WaitGroup& wait_group,
                   const std::string& socket_flag, const config::Socket& section,
                   std::shared_ptr<socket::Zendor> zendor,
                   std::shared_ptr<socket::ProcessProfiles> profiles) {
  std::optional<std::string> address = LocalApiAddress(socket_flag, section);
  if (!address) return;
  // Add comes before the task starts, so a Wait begun right after this returns already sees the
  // API counted.
  wait_group.Add();
  kit::runtime::StartLabeledTask(ctx, {{"role", "socket-start"}, {"origin", "main"}},
                                 [&wait_group, address = *address, zendor = std::move(zendor),
                                  profiles = std::move(profiles)](kit::runtime::Context task_ctx) {
                                   return socket::Start(task_ctx, wait_group, address, zendor,
                                                        profiles, Pools().NameLookup,
                                                        Pools().Blocking);
                                 });
}

}  // namespace zendor::cmd
