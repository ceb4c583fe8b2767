#pragma once

#include <string>
#include <string_view>

#include "kit/errors/error.h"

namespace zendor::influx {

// The gzip form of data at zlib's default level.
kit::errors::Result<std::string> Gzip(std::string_view data);

}  // namespace zendor::influx
