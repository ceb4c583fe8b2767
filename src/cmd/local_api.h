#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/main/main_config.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/wait_group.h"
#include "socket/profiles.h"
#include "socket/zendor.h"
#include "zendor/zendor.h"

namespace zendor::cmd {

// Where the local HTTP API listens: the --socket value when given, else the
// section's address when the section enables it; nullopt when it is off.
std::optional<std::string> LocalApiAddress(const std::string& socket_flag,
                                           const config::Socket& section);

// The registry's operations as the local API calls them.
std::shared_ptr<socket::Zendor> NewRegistryOperations(std::shared_ptr<zendor::Zendor> registry);

// When the API is on, counts it in wait_group and runs it in the task
// "socket-start" until ctx ends; the task marks wait_group done.
void StartLocalApi(kit::runtime::Context ctx, kit::runtime::WaitGroup& wait_group,
                   const std::string& socket_flag, const config::Socket& section,
                   std::shared_ptr<socket::Zendor> zendor,
                   std::shared_ptr<socket::ProcessProfiles> profiles);

}  // namespace zendor::cmd
