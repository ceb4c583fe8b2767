#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "lib/kit/runtime/channel.h"

namespace zendor::legacymetadata::api {

// One queued upload of a device.
struct APIRequest {
  std::string Type;    // appended to the base URL: "snmp"
  std::string Method;  // empty: PUT
  int AttemptCount = 0;  // unauthorized answers so far
  std::string JSONData;
  // Called with the URL, the status (0 after a transport error) and the body.
  std::function<void(const std::string& url, long status, const std::string& body)>
      ResponseHandler;
};

// The device's upload queue: written by its poll loop and its upload task,
// read by the upload task.
using APIQueue = kit::runtime::Channel<std::shared_ptr<APIRequest>>;
inline constexpr std::size_t kAPIQueueCapacity = 1000;

}  // namespace zendor::legacymetadata::api
