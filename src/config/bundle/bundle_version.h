#pragma once

#include <string>

#include "lib/kit/errors/error.h"

namespace zendor::config {

// The version in "bundle.yml" at the root of the bundle archive at path (the
// key version; empty when the key or the whole document is missing). Entries
// are reached as the scanner reaches them, so names that leave the archive
// are never read. Errors: "could not read device profile bundle: ...",
// "device profile does not contain version file: ...", "could not read
// version from device profile bundle: ...", each wrapping its cause.
kit::errors::Result<std::string> ReadBundleVersion(const std::string& path);

}  // namespace zendor::config
