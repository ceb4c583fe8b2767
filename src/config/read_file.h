#pragma once

#include <string>

#include "lib/kit/errors/error.h"

namespace zendor::config {

// The whole file; "open <path>: <reason>" or "read <path>: <reason>".
kit::errors::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace zendor::config
