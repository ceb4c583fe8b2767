#pragma once

#include <utility>

#include "lib/kit/secret/secret.h"

namespace zendor::config {
struct Config;
}

namespace zendor::zendor {

// The backend API e-mail and token: those of the backend export section
// when there is one (even empty), else the control endpoint's when both are
// set, else TARVIX_API_EMAIL and TARVIX_API_TOKEN.
std::pair<kit::secret::Secret, kit::secret::Secret> FindTarvixApiCreds(const config::Config& cfg);

}  // namespace zendor::zendor
