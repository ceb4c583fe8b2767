#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/documents.h"
#include "config/report.h"
#include "config/source.h"
#include "config/source_map.h"
#include "feature/set.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// Compiles a report script under a source name; used to check every script
// before devices start.
using ScriptCompiler =
    std::function<kit::errors::Error(std::string_view name, std::string_view code)>;

// A set of profiles with the report groups, includes and source groups they
// can name. Read-only once built; a selection shares the objects of the set
// it came from. Lists come in no fixed order.
class Profiles {
 public:
  Profiles() = default;

  // The profiles that match the device, less those that a matching profile
  // replaces, with what they name. The first name that is missing fails the
  // selection: "include '<name>' not found", "report group '<name>' not
  // found", "source group '<name>' not found".
  kit::errors::Result<Profiles> Select(std::string_view sysobjectid, std::string_view sysdescr,
                                       const feature::Set& features) const;

  // The profiles that would match the device but for their `version`
  // constraint: "profile <name> is excluded by version constraint
  // `<constraint>` against build <version>".
  std::vector<std::string> ExcludedByVersion(std::string_view sysobjectid,
                                             std::string_view sysdescr,
                                             const feature::Set& features) const;

  std::vector<std::shared_ptr<const Profile>> ProfileList() const;
  // Every report of every group of every profile, prepared for that profile;
  // a group named by two profiles gives its reports twice. Prepared once
  // for the whole set: every selection shares them.
  std::vector<std::shared_ptr<const Report>> Reports() const;
  // The sources of every group, one per name.
  std::vector<std::shared_ptr<const Source>> Sources() const;

  // A clone of the report with the profile's includes, then the report's
  // own, applied in turn: appending includes go behind the fields, others in
  // front. A report without combine entries that reads a table gets the
  // combine index "$table0" on the first such table, index kImplicitIndex.
  Report Prepare(const Profile& profile, const Report& report) const;

  // The profiles' `replaces` chains and the names they reference, then every
  // report of every group.
  std::vector<kit::errors::Error> Validate(const SourceMap& source_map) const;
  // Compiles every report script: "report <name> loaded from <origin> has
  // invalid script: <error>" for each failure.
  std::vector<kit::errors::Error> ValidateScripts(const ScriptCompiler& compile) const;

 private:
  friend Profiles NewProfiles(std::map<std::string, std::shared_ptr<const Profile>> profiles,
                              ReportGroups reports, IncludesByName includes, SourceGroups sources);
  std::vector<kit::errors::Error> ValidateReplaces(const Profile& profile) const;

  std::map<std::string, std::shared_ptr<const Profile>> profiles_;
  ReportGroups reports_;
  IncludesByName includes_;
  SourceGroups sources_;
  // By profile name, the profile's reports prepared, in Reports' order.
  std::shared_ptr<const std::map<std::string, std::vector<std::shared_ptr<const Report>>>>
      prepared_;
};

Profiles NewProfiles(std::map<std::string, std::shared_ptr<const Profile>> profiles,
                     ReportGroups reports, IncludesByName includes, SourceGroups sources);

}  // namespace zendor::config
