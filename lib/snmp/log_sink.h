#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace snmplib {

// One key/value field of a log line.
struct LogField {
  std::string_view Key;
  std::string Value;
};

// Where the engine writes its trace-level lines. The engine never puts a
// community, password or key in a message or field. Empty: nothing is logged.
using LogSink = std::function<void(std::string_view message, std::span<const LogField> fields)>;

}  // namespace snmplib
