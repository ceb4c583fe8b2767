/*
 * Keeps the installed reporter behind a mutex shared by the setter and by reporting.
 */
#include "logger/error_reporter.h"

#include <mutex>

namespace zendor::logger {
namespace {

std::mutex reporter_mutex;
ErrorReporter reporter;

}  // namespace

void SetErrorReporter(ErrorReporter next) {
  std::lock_guard lock(reporter_mutex);
  reporter = std::move(next);
}

namespace detail {

void ReportError(const kit::errors::Error& err, const Tags& tags) {
  ErrorReporter current;
  {
    std::lock_guard lock(reporter_mutex);
    // Copy first, so the call runs without the lock held.
    current = reporter;
  }
  if (current) current(err, tags);
}

}  // namespace detail
}  // namespace zendor::logger
