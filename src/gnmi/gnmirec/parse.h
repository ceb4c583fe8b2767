#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"

namespace gnmi {
class SubscribeResponse;
}

namespace zendor::gnmi::gnmirec {

using Responses = std::vector<std::shared_ptr<const ::gnmi::SubscribeResponse>>;

// What one gnmirec file holds.
struct Recording {
  std::string SubscriptionPath;
  std::string DeviceName;
  Responses Subs;
};

// Reads one file's contents: "subscription-path:" and "device:" header lines,
// "#" comments, and pretty-printed subscribe responses whose closing brace
// starts a line. default_device names the device when no header does. The
// responses keep file order; a line longer than 64 KiB ends the scan.
kit::errors::Result<Recording> Parsegnmirec(std::string_view contents,
                                            std::string_view default_device);

}  // namespace zendor::gnmi::gnmirec
