#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/kit/errors/error.h"
#include "logger/level.h"
#include "logger/writer.h"

namespace zendor::capability {

// The host agent's log descriptor: the inherited descriptor 3, named
// "stdlog", when TARVIX_STD_LOG_ENABLED is on and the opening line
// "Writing application logs to a dedicated file descriptor: stdlog" reached
// it; otherwise null. Decided by the first call; thread-safe. Call it before
// the process opens any file, so that descriptor 3 is still the inherited one.
std::shared_ptr<logger::Writer> StdLog();

// Where the process log goes, decided by the first call: with a log
// descriptor, each entry goes there and, when that write fails, to standard
// error instead (the next entry tries the descriptor again); otherwise
// standard error itself (logger::StderrWriter()). A closed reading end falls
// back only where SIGPIPE is ignored, as the process does from its start.
std::shared_ptr<logger::Writer> LogWriter();

namespace detail {
kit::errors::Error WriteJSONLog(logger::Writer& writer, logger::Level level,
                                std::string_view message);
}  // namespace detail

// Writes {"l":level,"m":message,"t":epoch ms} with the message trimmed of
// white space at both ends, in one write; gives the write error.
template <class... Args>
kit::errors::Error WriteJSONLogf(logger::Writer& writer, logger::Level level,
                                 fmt::format_string<Args...> format, Args&&... args) {
  return detail::WriteJSONLog(writer, level,
                              fmt::format(format, std::forward<Args>(args)...));
}

// Unless err is absent or a cancellation, writes one fatal line to
// LogWriter() with "error", "component":"reporter", "t" and the caller's
// position; the process goes on.
void ReportFatalIfError(const kit::errors::Error& err,
                        std::source_location location = std::source_location::current());

}  // namespace zendor::capability
