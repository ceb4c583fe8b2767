#pragma once

#include <memory>

#include "logger/writer.h"

namespace zendor::logger {

// Turns each JSON entry into one coloured line for a person at a terminal:
//   2006-01-02 15:04:05 INF message key=value ...
// with the local time of "t". Control characters of messages and values are
// escaped so device text cannot drive the terminal. Entries that are not
// JSON objects pass through unchanged.
std::shared_ptr<Writer> NewConsoleWriter(std::shared_ptr<Writer> out);

}  // namespace zendor::logger
