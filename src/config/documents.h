#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/device_entry.h"
#include "config/field.h"
#include "config/keyed_list.h"
#include "config/match.h"
#include "config/report.h"
#include "config/source.h"
#include "config/yaml/place.h"
#include "config/yaml/yaml_node.h"

// The five kinds of configuration document, as typed values.
namespace zendor::config {

struct Metadata {
  std::string Name;
  std::string Kind;
  // Where the name is written.
  config::Place Place;
};

struct DevicesDocument {
  int64_t Version = 0;
  config::Metadata Metadata;
  List<DeviceEntry> Devices;
  std::string Origin;
};

// A device profile: which devices it applies to, and the report groups,
// includes and source groups they collect.
struct Profile {
  int64_t Version = 0;
  config::Metadata Metadata;
  // The profile this one supersedes; empty for none.
  std::string Replaces;
  // Null when the document has no `match` block: every device matches.
  std::shared_ptr<const config::Match> Match;
  std::vector<std::string> Reports;
  std::vector<std::string> Include;
  std::vector<std::string> Sources;
  std::string Origin;

  // The sysObjectID, sysDescr, feature and build-version checks, in that
  // order.
  bool Matches(std::string_view sysobjectid, std::string_view sysdescr,
               const feature::Set& features) const;
};

// A report group.
struct ReportsDocument {
  int64_t Version = 0;
  config::Metadata Metadata;
  List<Report> Reports;
  std::string Origin;
};

// Fields added to every report of the profiles that name the include.
struct IncludeDocument {
  int64_t Version = 0;
  config::Metadata Metadata;
  List<Field> Fields;
  // Behind the report's own fields rather than in front of them.
  bool Append = false;
  std::string Origin;
};

// A source group.
struct SourcesDocument {
  int64_t Version = 0;
  config::Metadata Metadata;
  List<Source> Sources;
  std::string Origin;
};

using Document =
    std::variant<std::shared_ptr<const DevicesDocument>, std::shared_ptr<const Profile>,
                 std::shared_ptr<const ReportsDocument>, std::shared_ptr<const IncludeDocument>,
                 std::shared_ptr<const SourcesDocument>>;

}  // namespace zendor::config
