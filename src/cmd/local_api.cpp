#include "cmd/local_api.h"

#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "socket/start.h"

namespace zendor::cmd {

std::optional<std::string> LocalApiAddress(const std::string& socket_flag,
                                           const config::Socket& section) {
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
  wait_group.Add();
  kit::runtime::StartLabeledTask(ctx, {{"role", "socket-start"}, {"origin", "main"}},
                                 [&wait_group, address = *address, zendor = std::move(zendor),
                                  profiles = std::move(profiles)](kit::runtime::Context task_ctx) {
                                   return socket::Start(task_ctx, wait_group, address, zendor,
                                                        profiles);
                                 });
}

}  // namespace zendor::cmd
