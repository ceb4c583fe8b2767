#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/inspect_request.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::socket {

// The operations of the central registry that the local API calls. They lock
// what they touch, so requests may call them concurrently.
class Zendor {
 public:
  virtual ~Zendor() = default;

  // Runs one control command: command is the path below "/zendor/control/"
  // ("device", "report"), raw_json the request body, one JSON value.
  virtual kit::runtime::Task<kit::errors::Error> Control(kit::runtime::Context ctx,
                                                         std::string command,
                                                         std::string raw_json) = 0;

  // The inspect document, credentials masked; never fails.
  virtual kit::runtime::Task<nlohmann::ordered_json> Inspect(
      config::InspectRequest request) const = 0;

  virtual const kit::metrics::Manager& Metrics() const = 0;

  // The report names of the profiles that match sysoid, in selection order.
  virtual kit::errors::Result<std::vector<std::string>> ReportsForOid(
      const std::string& sysoid) const = 0;
};

}  // namespace zendor::socket
