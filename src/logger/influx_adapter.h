#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "logger/logger.h"

namespace zendor::logger {

// The InfluxDB write client's logger, forwarding to a Logger. The client's
// chatty per-request lines ("sending batch", "HTTP POST req...") are kept
// for exactly the debug global level: at trace they would drown the client's
// own trace lines, at info and above they are noise.
class InfluxAdapter {
 public:
  explicit InfluxAdapter(Logger logger) : logger_(std::move(logger)) {}

  void Debug(std::string_view message) const { logger_.Debug(message); }
  template <class... Args>
  void Debugf(fmt::format_string<Args...> format, Args&&... args) const {
    logger_.Debugf(format, std::forward<Args>(args)...);
  }

  void Info(std::string_view message) const;
  template <class... Args>
  void Infof(fmt::format_string<Args...> format, Args&&... args) const {
    if (GlobalLevel() > logger::Level::Info) return;
    Info(fmt::format(format, std::forward<Args>(args)...));
  }

  void Warn(std::string_view message) const { logger_.Warn(message); }
  template <class... Args>
  void Warnf(fmt::format_string<Args...> format, Args&&... args) const {
    if (GlobalLevel() > logger::Level::Warn) return;
    Warn(fmt::format(format, std::forward<Args>(args)...));
  }

  // Error entries without an error value.
  void Error(std::string_view message) const { logger_.Error(message, kit::errors::Error()); }
  template <class... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) const {
    if (GlobalLevel() > logger::Level::Error) return;
    Error(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  Logger logger_;
};

}  // namespace zendor::logger
