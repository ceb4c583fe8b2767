#pragma once

#include <string>

#include "config/bundle/bundle_backend.h"
#include "config/device_profile/device_profile_client.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::config {

// A bundle archive chosen to run.
struct DeviceProfile {
  std::string Version;
  std::string Path;

  bool operator==(const DeviceProfile&) const = default;
};

// Downloads the bundle that target announces and installs it at path. The
// URLs are tried in order (a warn line for each failure) until one gives an
// archive that holds "bundle.yml" with target's version and whose documents
// load as at a start; that archive is synced and renamed over path, so path holds either its old content or the
// whole new archive, and no temporary file is left behind. Fails with "could
// not download device profile bundle from any provided URL" when no URL
// gives one, with ctx's error when ctx ends first. Gives {target's version,
// path}.
kit::runtime::Task<kit::errors::Result<DeviceProfile>> DownloadDeviceProfileBundle(
    kit::runtime::Context ctx, BundleBackend backend, std::string path, DeviceProfileConfig target);

// target's download URLs for a log line, "[a b]", credentials and queries
// redacted: links may carry a signature in their query.
std::string RedactedDownloadURLs(const DeviceProfileConfig& target);

}  // namespace zendor::config
