#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"

namespace zendor::socket {

struct ZipEntry {
  std::string name;
  std::string data;
};

// A zip archive of the entries in order, each stored without compression
// with modified as its time.
kit::errors::Result<std::string> WriteZip(const std::vector<ZipEntry>& entries,
                                          std::chrono::system_clock::time_point modified);

}  // namespace zendor::socket
