#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "lib/kit/errors/error.h"
#include "logger/global_level.h"
#include "logger/logger.h"
#include "logger/module_table.h"
#include "logger/writer.h"

// The process-wide logger that almost all of the program writes through.
namespace zendor::logger {

// Makes the process logger (own level debug) on the writer and keeps the
// writer as the process writer. When the writer is StderrWriter(), standard
// error is a terminal and neither SUPPRESS_COLORIZED_LOGS nor NO_COLOR is
// present in the environment, the console form is used. Called once at
// start-up with the host agent's log sink; until then the process logger
// writes to standard error.
void SetUpProcessLogger(std::shared_ptr<Writer> writer);

// The current process logger; load it once per use.
std::shared_ptr<const Logger> GetLogger();

// Replaces the process logger by a copy with "bundle_version" bound.
// Loggers derived earlier keep their fields.
void SetDeviceProfileBundleVersion(std::string_view version);

// Closes the process writer when it can be closed.
void Close();

// The library-level logger: JSON entries straight to standard error (never
// the host agent's descriptor), own level trace, subject to the global level.
const Logger& Secondary();

// Forwarders to the process logger. Its own level is debug, so the global
// level alone decides and is checked before the logger is loaded.
template <class... KV>
void Debug(std::string_view message, const KV&... kv) {
  if (GlobalLevel() > Level::Debug) return;
  GetLogger()->Debug(message, kv...);
}
template <class... KV>
void Info(std::string_view message, const KV&... kv) {
  if (GlobalLevel() > Level::Info) return;
  GetLogger()->Info(message, kv...);
}
template <class... KV>
void Warn(std::string_view message, const KV&... kv) {
  if (GlobalLevel() > Level::Warn) return;
  GetLogger()->Warn(message, kv...);
}
template <class... KV>
void Error(std::string_view message, const kit::errors::Error& err, const KV&... kv) {
  if (GlobalLevel() > Level::Error) return;
  GetLogger()->Error(message, err, kv...);
}
template <class... KV>
void CaptureError(std::string_view message, const kit::errors::Error& err, const KV&... kv) {
  GetLogger()->CaptureError(message, err, kv...);
}
template <class... KV>
[[noreturn]] void Fatal(std::string_view message, const kit::errors::Error& err, const KV&... kv) {
  GetLogger()->Fatal(message, err, kv...);
}
template <class... Args>
void Debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (GlobalLevel() > Level::Debug) return;
  GetLogger()->Debugf(format, std::forward<Args>(args)...);
}
template <class... Args>
void Infof(fmt::format_string<Args...> format, Args&&... args) {
  if (GlobalLevel() > Level::Info) return;
  GetLogger()->Infof(format, std::forward<Args>(args)...);
}

}  // namespace zendor::logger
