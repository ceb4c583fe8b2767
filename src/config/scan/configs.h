#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/documents.h"
#include "config/report.h"
#include "config/scan/scanner.h"
#include "config/source.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// The documents of every scanned path, by metadata name.
struct Configs {
  // Entries of devices documents of one name, joined in scan order.
  std::map<std::string, std::vector<std::shared_ptr<const DeviceEntry>>> Devices;
  // The walk path of the first devices document of each name.
  std::map<std::string, std::string> DevicesOrigin;
  IncludesByName Include;
  std::map<std::string, std::shared_ptr<const config::Profile>> Profile;
  // Reports and sources of documents of one name, joined in scan order.
  ReportGroups Reports;
  // Where the name of each reports document is written:
  // "<walk path>:<line>:<column>".
  std::map<std::string, std::string> ReportsAt;
  SourceGroups Sources;
  // Library file name to the library file.
  std::map<std::string, std::shared_ptr<const StarlarkLibrary>> Library;
  // The variables that secret settings of the documents read.
  config::SecretVariables SecretVariables;
};

// One scanner over all the paths in order, so a name may be used once per
// kind across them; the first error ends the scan.
kit::errors::Result<Configs> Scan(const std::vector<std::string>& paths);

}  // namespace zendor::config
