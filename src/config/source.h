#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/interval.h"
#include "config/join.h"
#include "config/yaml/place.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// Sampling details of a gNMI subscription.
struct Extra {
  std::chrono::nanoseconds SampleInterval{0};
  std::chrono::nanoseconds HeartbeatInterval{0};
  bool SuppressRedundant = false;
};

// One polling source: an SNMP table, group or scalar polled on a period, or
// a gNMI path subscribed in a mode.
struct Source {
  std::string Name;
  config::Interval Interval;
  // Table, group or scalar OID; empty for gNMI.
  std::string OID;
  // The fetch list: columns of a table, members of a group; empty means all.
  std::vector<std::string> List;
  // "table", "group" or "scalar"; empty for gNMI. A kind makes it SNMP.
  std::string Kind;
  config::Join Join;
  std::string Path;
  // "SAMPLE", "ON_CHANGE" or empty.
  std::string Mode;
  config::Extra Extra;
  std::string Origin;
  // Where the source was written in Origin.
  config::Place Place;
  // Names of the reports that name this source.
  std::vector<std::string> Reports;
};

// Source-group name to the group's sources in document order.
using SourceGroups = std::map<std::string, std::vector<std::shared_ptr<const Source>>>;

// A mapping tagged !snmp (table, group or scalar form, the first that fits)
// or !gnmi, with `name` and `interval` in both forms. Positioned errors:
// "invalid field node <kind>", "invalid field tag '<tag>'", "invalid SNMP
// source"; a gNMI mode other than SAMPLE or ON_CHANGE in any letter case
// fails with "invalid mode: <mode>".
kit::errors::Result<Source> DecodeSource(const YamlNode& node);

}  // namespace zendor::config
