#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/bundle/bundle_backend.h"
#include "config/bundle/bundle_download.h"
#include "config/bundle/initial_load.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "metrics/device_profile_metrics.h"

namespace zendor::config {

// Chooses the bundle to run at start from the archive at path and the backend's
// answer: the local bundle when update is off and it is readable, else the
// backend's version (downloaded when the local one differs). When the backend
// or the download fails but a local bundle exists, the local bundle is chosen
// and a background task (under ctx) keeps trying; it calls exit to ask for a
// restart once it learns of, or has downloaded, another version. Closes the
// signals of load as their contracts say; the reconciler waits on them. Without
// a local bundle a failure fails the start: "cannot obtain device profile: no
// local bundle exists at PATH and API is unreachable: ..." or "cannot download
// device profile: no local bundle exists at PATH and download failed: ...",
// where a path that is there says what is wrong with it instead ("the bundle
// path PATH is a directory", "... is not a zip archive"). The path returned
// is absolute. The time-outs and tickers run on the backend's clock, which must
// outlive the background task; metrics is the registered set. exit may be
// called by several tasks over the process's life and must act once.
kit::runtime::Task<kit::errors::Result<DeviceProfile>> ResolveDeviceProfileBundle(
    kit::runtime::Context ctx, BundleBackend backend, std::string path, bool update,
    InitialLoad load, std::shared_ptr<metrics::DeviceProfileMetrics> metrics,
    std::function<void()> exit);

}  // namespace zendor::config
