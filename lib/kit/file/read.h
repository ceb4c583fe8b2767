#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::kit::file {

// Large enough for any configuration or recording; small enough that a
// device file or a runaway input cannot exhaust memory.
inline constexpr std::size_t kDefaultMaxSize = std::size_t{256} << 20;

struct ReadOptions {
  // A longer file fails to read; nothing beyond max_size + 1 bytes is read.
  std::size_t max_size = kDefaultMaxSize;
  // When false, a symbolic link as the last component fails to open.
  bool follow_links = true;
  // The name that errors give for the file; empty means the path itself.
  std::string_view shown_as{};
};

// The whole contents of the regular file at path. Anything else (a directory,
// a FIFO, a device) fails without blocking. Errors name the file:
// "open <name>: <reason>", "read <name>: <reason>".
kit::errors::Result<std::string> ReadWholeFile(const std::string& path, const ReadOptions& options = {});

}  // namespace zendor::kit::file
