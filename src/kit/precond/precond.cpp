/*
 * Ends the process when a precondition check finds an error. It writes a structured panic entry if
 * the global log level allows, then always a plain "panic: <message>" line. It then flushes every
 * C stream and exits with status 2.
 */
#include "kit/precond/precond.h"

#include <unistd.h>

#include <cstdio>

#include "logger/global_level.h"
#include "logger/line.h"
#include "logger/writer.h"

namespace zendor::kit::precond {

void Fail(const errors::Error& err, std::string_view message,
          const std::source_location& location) {
  // The secondary logger's own level is trace, so only the global level can
  // silence the entry.
  if (logger::GlobalLevel() <= logger::Level::Panic) {
    logger::Line line;
    line.Level(logger::Level::Panic);
    line.Field("precondition", "CheckNoErr");
    line.Field("error", err);
    line.Time();
    line.Caller(location);
    line.Message(message);
    (void)logger::StderrWriter()->Write(line.Finish());
  }
  (void)logger::StderrWriter()->Write(fmt::format("panic: {}\n", message));
  // _exit skips atexit handlers and stream flushing, so stdio buffers must be flushed here or
  // buffered output would be lost.
  std::fflush(nullptr);
  ::_exit(2);
}

void CheckNoErr(const errors::Error& err, std::source_location location) {
  if (!err) [[likely]] return;
  Fail(err, fmt::format("Unexpected error: {}", err), location);
}

}  // namespace zendor::kit::precond
