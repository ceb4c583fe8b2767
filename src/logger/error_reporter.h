#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/kit/errors/error.h"

namespace zendor::logger {

// Key and value text of each pair of a CaptureError call.
using Tags = std::vector<std::pair<std::string, std::string>>;

// Sends an error with its tags to the error-reporting service.
using ErrorReporter =
    std::function<void(const kit::errors::Error& err, const Tags& tags)>;

// Installs the reporter that CaptureError calls; until then reports go
// nowhere. Thread-safe.
void SetErrorReporter(ErrorReporter reporter);

namespace detail {
// Hands the error to the installed reporter, if any.
void ReportError(const kit::errors::Error& err, const Tags& tags);
}  // namespace detail

}  // namespace zendor::logger
