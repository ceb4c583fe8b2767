#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "logger/testing/capture_writer.h"

namespace zendor::influx {

// The lines the write service logged as given up on: every drop is logged
// with its lines, the loss book an operator reads.
inline std::size_t LoggedDrops(const logger::CaptureWriter& log) {
  std::size_t lines = 0;
  for (const auto& entry : log.Entries()) {
    auto line = nlohmann::json::parse(entry);
    const bool dropped = line["m"].get<std::string>().find("dropped") != std::string::npos;
    if (dropped && line.contains("lines")) {
      lines += line["lines"].get<std::size_t>();
    }
  }
  return lines;
}

}  // namespace zendor::influx
