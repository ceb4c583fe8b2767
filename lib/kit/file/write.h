#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "lib/kit/errors/error.h"

namespace zendor::kit::file {

// Replaces the file at path with content, all or nothing: a reader sees the
// old file or the new one, never a part, also after a crash. The content goes
// to a temporary file beside path ("<path>.tmp-XXXXXX"), which is synced,
// given mode and renamed over path. Errors name the file: "write <path>: <reason>".
kit::errors::Error WriteFileAtomic(const std::string& path, std::string_view content,
                                   mode_t mode);

}  // namespace zendor::kit::file
