#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "logger/logger.h"

namespace zendor::legacymetadata::zendorlog {

// The levels this subsystem reports through Level().
enum class Levels : int { Access = -1, Off = 0, Panic = 1, Error = 2, Warn = 3, Info = 4, Debug = 5 };

// printf-style logging over a device's logger: each line carries the device
// logger's own fields and exactly one more, "prefix", naming the part of the
// interface-metadata subsystem that speaks. A value type; copies share the writer.
class Logger {
 public:
  Logger() = default;
  explicit Logger(logger::Logger device_log) : device_log_(std::move(device_log)) {}

  template <class... Args>
  void Debugf(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args) const {
    device_log_.Debug(fmt::format(format, std::forward<Args>(args)...), "prefix", prefix);
  }
  template <class... Args>
  void Infof(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args) const {
    device_log_.Info(fmt::format(format, std::forward<Args>(args)...), "prefix", prefix);
  }
  template <class... Args>
  void Warnf(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args) const {
    device_log_.Warn(fmt::format(format, std::forward<Args>(args)...), "prefix", prefix);
  }
  // At error level, without an error value.
  template <class... Args>
  void Errorf(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args) const {
    device_log_.Error(fmt::format(format, std::forward<Args>(args)...), kit::errors::Error(),
                      "prefix", prefix);
  }

  // Always Info, whatever the device logger's level.
  Levels Level() const { return Levels::Info; }

 private:
  logger::Logger device_log_;
};

inline Logger New(logger::Logger device_log) { return Logger(std::move(device_log)); }

}  // namespace zendor::legacymetadata::zendorlog
