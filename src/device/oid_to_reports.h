#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/report.h"

namespace zendor::device {

// Which running reports depend on an OID.
class OIDToReportsLookup {
 public:
  virtual ~OIDToReportsLookup() = default;
  // A copy of the reports, ordered by name; empty when none.
  virtual std::vector<std::shared_ptr<const config::Report>> GetReportsForOID(
      const std::string& oid) const = 0;
};

}  // namespace zendor::device
