#pragma once

#include <string>
#include <string_view>

#include "legacymetadata/api/device_data.h"
#include "legacymetadata/api/writer.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::legacymetadata::api {

// The backend's current interface list of one device.
class InterfaceSource {
 public:
  InterfaceSource(std::string url, Writer writer)
      : url_(std::move(url)), writer_(std::move(writer)) {}

  // Every failure (transport, 401, an unreadable or error answer) is an error.
  kit::runtime::Task<kit::errors::Result<DeviceData>> GetCurrentInterfaces(
      kit::runtime::Context ctx) const;

  const std::string& Url() const { return url_; }

 private:
  std::string url_;
  Writer writer_;
};

// The downloaded list as a DeviceData: records keyed by snmp_id (the later of
// two with the same id wins) and the name index. An object with an "error"
// member gives "Cannot get API data for interfaces: <error>". A member of an
// unexpected type reads as empty and an element that is no record is skipped,
// each with a debug line on log: one odd record never fails the download.
kit::errors::Result<DeviceData> UnmarshalInterfaces(std::string_view body,
                                                   const zendorlog::Logger& log);

}  // namespace zendor::legacymetadata::api
