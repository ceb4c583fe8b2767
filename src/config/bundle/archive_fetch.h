#pragma once

#include <string>

#include "config/bundle/bundle_backend.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"

namespace zendor::capability::hostmap {
class HTTPTransport;
}

namespace zendor::config {

// GETs url and writes the answer's body to the file fd from its start,
// through http's settings and trust. Only https is fetched, and plain http to
// a loopback host; redirects are followed to https only. A status other than
// 200 fails with "could not download device profile bundle, unexpected status
// code <code>"; a body larger than limits.MaxBytes, a transfer longer than
// limits.Timeout or the end of ctx fail too. Blocking: run it with
// RunBlocking.
kit::errors::Error FetchArchive(const kit::runtime::Context& ctx,
                                const capability::hostmap::HTTPTransport& http,
                                const std::string& url, int fd, const DownloadLimits& limits);

}  // namespace zendor::config
