#pragma once

#include <cstddef>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::config {

// The longest device name or host taken: both are repeated in every metric
// series and log line of the device.
inline constexpr std::size_t kMaxDeviceIdentity = 255;

// Why a device's name and host cannot identify it, or no error. Each must be
// non-empty, at most kMaxDeviceIdentity bytes and free of control
// characters. The error names the item (the device, when its name is sound)
// and never holds an overlong value.
kit::errors::Error CheckDeviceIdentity(std::string_view name, std::string_view host);

}  // namespace zendor::config
