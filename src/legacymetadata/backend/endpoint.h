#pragma once

#include <string>

namespace zendor::legacymetadata::backend {

// "https://" and the REST API host of the region in TARVIX_REGION.
std::string APIBaseURL();

}  // namespace zendor::legacymetadata::backend
