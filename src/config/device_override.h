#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/enabled.h"
#include "config/interval.h"
#include "config/yaml/place.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// SNMP settings that win over every other settings layer of one device when
// given and not zero.
struct SNMPPollingOverride {
  std::optional<int64_t> Retries;
  std::optional<std::chrono::nanoseconds> Timeout;
  std::optional<int64_t> MaxOids;
  std::optional<uint32_t> MaxRepetitions;
  std::optional<int64_t> Workers;

  bool operator==(const SNMPPollingOverride&) const = default;
};

struct PollingOverride {
  std::optional<SNMPPollingOverride> SNMP;

  bool operator==(const PollingOverride&) const = default;
};

struct Intervals {
  Interval Snmp;
  Interval Gnmi;
  Interval Metadata;

  bool operator==(const Intervals&) const = default;
};

struct EnabledMetric {
  config::Enabled Enabled = config::Enabled::Unset;

  bool operator==(const EnabledMetric&) const = default;
};

// What a device changes of one report.
struct Change {
  std::optional<Intervals> Interval;
  std::map<std::string, EnabledMetric> Metrics;
  std::map<std::string, std::vector<std::string>> InterfaceFilter;
  std::map<std::string, std::string> PollingInterval;

  // No interval block and no entries in the maps: counts as no change.
  bool IsEmpty() const {
    return !Interval && Metrics.empty() && InterfaceFilter.empty() && PollingInterval.empty();
  }
  bool operator==(const Change&) const = default;
};

// One report's override.
struct Custom {
  std::optional<bool> Enable;
  std::optional<config::Change> Change;

  bool operator==(const Custom&) const = default;
};

// Where the override's report, metric and filter names were written, so that
// a name the device's profiles do not have can be warned of once they are
// known. Not configuration: overrides that differ only here are equal.
struct OverridePlaces {
  // The document, or the control request ("control request update") that
  // gave the override; empty when neither is known.
  std::string Origin;
  std::map<std::string, Place> Reports;
  // By report name, then metric or filter name.
  std::map<std::pair<std::string, std::string>, Place> Metrics;
  std::map<std::pair<std::string, std::string>, Place> Filters;

  bool operator==(const OverridePlaces&) const { return true; }
};

// A device's override block.
struct Override {
  std::string Template;
  std::map<std::string, Custom> Reports;
  PollingOverride Polling;
  // When true, only the reports named under Reports run.
  Enabled RunOnlyListedReports = Enabled::Unset;
  OverridePlaces Places;

  bool operator==(const Override&) const = default;
};

kit::errors::Result<Override> DecodeOverride(const YamlNode& node);

// Every key of the block is written; optional values only when present.
YamlNodePtr EncodeOverride(const Override& override_block);

}  // namespace zendor::config
