#pragma once

#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::socket {

// bytes as a gzip stream at the default level. Errors: "failed to write to
// gzip writer: ..." and "failed to close gzip writer: ...".
kit::errors::Result<std::string> Gzip(std::string_view bytes);

}  // namespace zendor::socket
