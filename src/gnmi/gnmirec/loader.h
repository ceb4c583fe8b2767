#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gnmi/gnmirec/parse.h"
#include "lib/kit/errors/error.h"
#include "logger/logger.h"

namespace zendor::gnmi::gnmirec {

// Recorded responses by subscription path.
using PathResponses = std::map<std::string, Responses>;

// Recorded gNMI data by device name.
class GNMISimulatedData {
 public:
  // The responses of a device and path that are already present are replaced.
  void Set(const std::string& device, const std::string& path, Responses responses);
  std::size_t Len() const { return data_.size(); }

  // Calls fn once per device; the first error stops the traversal as
  // "could not traverse <device>: <error>".
  kit::errors::Error Traverse(
      const std::function<kit::errors::Error(const std::string&, const PathResponses&)>& fn) const;

 private:
  std::map<std::string, PathResponses> data_;
};

// Reads every ".gnmirec" file under the directories (recursively, links not
// followed), in parallel. A file that cannot be read or parsed, or that holds
// no responses, is logged and left out; only a walk error fails the load.
kit::errors::Result<GNMISimulatedData> LoadGnmirecs(const std::vector<std::string>& directories,
                                                    const logger::Logger& log);

}  // namespace zendor::gnmi::gnmirec
