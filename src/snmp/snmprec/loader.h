#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/simulated_data.h"
#include "lib/kit/errors/error.h"
#include "logger/logger.h"

namespace zendor::snmp::snmprec {

// Recorded SNMP data by device name. The record lists are shared, without
// copying, by every replayer of the device.
class SNMPSimulatedData {
 public:
  using Records = std::shared_ptr<const common::ParsedOIDs>;

  // The device's records, or the error that kept its file from loading; the
  // later call wins.
  void Set(const std::string& device, Records records);
  void Fail(const std::string& device, kit::errors::Error err);
  std::size_t Len() const { return data_.size(); }
  // The devices whose file could not be loaded, with the error.
  const std::map<std::string, kit::errors::Error>& Failures() const { return failed_; }

  // Calls fn once per device; the first error stops the traversal as
  // "could not traverse <device>: <error>".
  kit::errors::Error Traverse(
      const std::function<kit::errors::Error(const std::string&, const Records&)>& fn) const;

 private:
  std::map<std::string, Records> data_;
  std::map<std::string, kit::errors::Error> failed_;
};

// Reads every ".snmprec" file under the directories (recursively, links not
// followed), in parallel. Each device is named after its file; of two files
// that name one device, the later path in lexical order wins. A file that
// cannot be read or parsed, a symbolic link included, is logged and its
// device's error kept among the failures, naming the file (and the line);
// only a walk error or a bad variation definitions file (when variation_path
// is not empty) fails the load.
kit::errors::Result<SNMPSimulatedData> LoadSnmprecs(const std::vector<std::string>& directories,
                                                    const std::string& variation_path,
                                                    const logger::Logger& log);

}  // namespace zendor::snmp::snmprec
