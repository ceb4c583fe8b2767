#pragma once

#include <memory>

#include "socket/pvx_zendor.h"

namespace zendor::zendor {
class Zendor;
}  // namespace zendor::zendor

namespace zendor::cmd {

// The remote operations' view of the device registry, which must outlive it.
std::shared_ptr<socket::PVXZendor> NewRegistryFrontDoors(
    std::shared_ptr<const zendor::Zendor> registry);

}  // namespace zendor::cmd
