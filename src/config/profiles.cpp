/*
 * Holds a set of profiles together with the report groups, includes and source groups they name.
 * NewProfiles builds the set and prepares each profile's reports once into a shared map. Select
 * narrows the set to one device: it keeps the matching profiles, drops the ones they replace, and
 * copies only the groups and includes the survivors name. The selection shares the prepared map,
 * so Reports looks up prepared reports by profile name. Validate and ValidateScripts collect every
 * problem instead of stopping at the first.
 */
#include "config/profiles.h"

#include <fmt/ranges.h>

#include <set>

#include "version/version.h"

namespace zendor::config {

namespace errors = kit::errors;

Profiles NewProfiles(std::map<std::string, std::shared_ptr<const Profile>> profiles,
                     ReportGroups reports, IncludesByName includes, SourceGroups sources) {
  Profiles set;
  // The maps are moved into set before the loop because Prepare reads set.includes_.
  set.profiles_ = std::move(profiles);
  set.reports_ = std::move(reports);
  set.includes_ = std::move(includes);
  set.sources_ = std::move(sources);
  auto prepared =
      std::make_shared<std::map<std::string, std::vector<std::shared_ptr<const Report>>>>();
  for (const auto& [name, profile] : set.profiles_) {
    // operator[] creates an entry even for a profile that has no reports. Reports relies on this
    // when it calls at() for every profile name.
    auto& list = (*prepared)[name];
    for (const std::string& group : profile->Reports) {
      auto reports = set.reports_.find(group);
      // Unknown groups are skipped here; Select and Validate are the ones that report them.
      if (reports == set.reports_.end()) continue;
      for (const auto& report : reports->second) {
        list.push_back(std::make_shared<const Report>(set.Prepare(*profile, *report)));
      }
    }
  }
  set.prepared_ = std::move(prepared);
  return set;
}

std::vector<std::string> Profiles::ExcludedByVersion(std::string_view sysobjectid,
                                                    std::string_view sysdescr,
                                                    const feature::Set& features) const {
  std::vector<std::string> excluded;
  for (const auto& [name, profile] : profiles_) {
    const auto& match = profile->Match;
    // Profiles without a match or without a version are skipped, as are those whose version check
    // passes. Only a failing version constraint can exclude a profile.
    if (!match || !match->Version || match->CheckVersion(version::BuildVersion)) continue;
    if (match->CheckSysObjectId(sysobjectid) && match->CheckSysDescr(sysdescr) &&
        match->CheckFeatures(features)) {
      excluded.push_back(
          fmt::format("profile {} is excluded by version constraint `{}` against build {}", name,
                      match->Version->Text(), version::BuildVersion));
    }
  }
  return excluded;
}

errors::Result<Profiles> Profiles::Select(std::string_view sysobjectid, std::string_view sysdescr,
                                          const feature::Set& features) const {
  Profiles selected;
  // A selection's profiles are a subset of this set's, so every name it has exists in the shared
  // prepared map.
  selected.prepared_ = prepared_;
  // Replaced names are gathered in a set and erased only after the loop, so the result does not
  // depend on map order. When a and b each replace the other and both match, both are removed.
  std::set<std::string> replaced;
  for (const auto& [name, profile] : profiles_) {
    if (!profile->Matches(sysobjectid, sysdescr, features)) continue;
    selected.profiles_[name] = profile;
    if (!profile->Replaces.empty()) replaced.insert(profile->Replaces);
  }
  for (const std::string& name : replaced) selected.profiles_.erase(name);

  // An empty Error means the include was found.
  auto collect_include = [&](const std::string& name) -> errors::Error {
    auto include = includes_.find(name);
    if (include == includes_.end()) return errors::Errorf("include '{}' not found", name);
    selected.includes_.insert(*include);
    return {};
  };
  // Errors come in profile-name order. For each profile, its own includes are checked first, then
  // each report group followed by the includes of that group's reports, then its source groups.
  // The first missing name returns at once.
  for (const auto& [name, profile] : selected.profiles_) {
    for (const std::string& include : profile->Include) {
      if (auto err = collect_include(include)) return tl::unexpected(err);
    }
    for (const std::string& group : profile->Reports) {
      auto reports = reports_.find(group);
      if (reports == reports_.end()) {
        return tl::unexpected(errors::Errorf("report group '{}' not found", group));
      }
      for (const auto& report : reports->second) {
        for (const std::string& include : report->Include) {
          if (auto err = collect_include(include)) return tl::unexpected(err);
        }
      }
      // A group is copied only after every include of its reports has been found.
      selected.reports_.insert(*reports);
    }
    for (const std::string& group : profile->Sources) {
      auto sources = sources_.find(group);
      if (sources == sources_.end()) {
        return tl::unexpected(errors::Errorf("source group '{}' not found", group));
      }
      selected.sources_.insert(*sources);
    }
  }
  return selected;
}

// In profile-name order, because profiles_ is a std::map.
std::vector<std::shared_ptr<const Profile>> Profiles::ProfileList() const {
  std::vector<std::shared_ptr<const Profile>> list;
  for (const auto& [name, profile] : profiles_) list.push_back(profile);
  return list;
}

std::vector<std::shared_ptr<const Report>> Profiles::Reports() const {
  std::vector<std::shared_ptr<const Report>> reports;
  for (const auto& [name, profile] : profiles_) {
    // at() finds every name here because NewProfiles made an entry for each profile.
    const auto& list = prepared_->at(name);
    reports.insert(reports.end(), list.begin(), list.end());
  }
  return reports;
}

std::vector<std::shared_ptr<const Source>> Profiles::Sources() const {
  std::map<std::string, std::shared_ptr<const Source>> by_name;
  for (const auto& [group, sources] : sources_) {
    // When a name appears in several groups, the source seen last wins. The result is ordered by
    // source name.
    for (const auto& source : sources) by_name[source->Name] = source;
  }
  std::vector<std::shared_ptr<const Source>> list;
  for (const auto& [name, source] : by_name) list.push_back(source);
  return list;
}

Report Profiles::Prepare(const Profile& profile, const Report& report) const {
  std::vector<std::shared_ptr<const IncludeDocument>> includes;
  // The profile's includes are applied before the report's own. A name that is not found is
  // skipped here; Validate is what reports it.
  for (const auto* names : {&profile.Include, &report.Include}) {
    for (const std::string& name : *names) {
      auto include = includes_.find(name);
      if (include != includes_.end()) includes.push_back(include->second);
    }
  }
  Report prepared = report.Clone();
  for (const auto& include : includes) {
    if (include->Append) {
      prepared.Fields.Append(include->Fields);
    } else {
      prepared.Fields.Insert(include->Fields);
    }
  }
  // The implicit combine index is added after the includes, so fields that come from includes are
  // present when it is built.
  if (auto implicit = prepared.ImplicitCombine()) {
    prepared.Combine.Items.push_back(std::make_shared<const CombineIndex>(std::move(*implicit)));
  }
  return prepared;
}

// Walks the `replaces` chain and returns at most one error. For example, a replaces b and b
// replaces a: visited starts as [a] and b is added. Then b's target a is already visited, so the
// error lists the origins of a and b.
std::vector<errors::Error> Profiles::ValidateReplaces(const Profile& profile) const {
  std::vector<const Profile*> visited = {&profile};
  const Profile* current = &profile;
  while (!current->Replaces.empty()) {
    auto replaced = profiles_.find(current->Replaces);
    if (replaced == profiles_.end()) {
      return {errors::Errorf("profile {} loaded from {} replaces profile {} which was not found",
                             current->Metadata.Name, current->Origin, current->Replaces)};
    }
    const Profile* next = replaced->second.get();
    // Profiles are compared by pointer. Each name maps to one profile, so a repeated pointer means
    // the chain came back to a profile already on it.
    if (std::find(visited.begin(), visited.end(), next) != visited.end()) {
      std::vector<std::string> origins;
      for (const Profile* seen : visited) origins.push_back(seen->Origin);
      return {errors::Errorf("profile {} replaces profile {}, creating a cycle involving: [{}]",
                             current->Metadata.Name, current->Replaces, fmt::join(origins, " "))};
    }
    visited.push_back(next);
    current = next;
  }
  return {};
}

std::vector<errors::Error> Profiles::Validate(const SourceMap& source_map) const {
  std::vector<errors::Error> problems;
  auto add = [&](std::vector<errors::Error> more) {
    problems.insert(problems.end(), more.begin(), more.end());
  };
  for (const auto& [name, profile] : profiles_) {
    add(ValidateReplaces(*profile));
    for (const std::string& group : profile->Reports) {
      if (!reports_.contains(group)) {
        problems.push_back(
            errors::Errorf("profile {} loaded from {} references report {} which "
                           "was not found",
                           name, profile->Origin, group));
      }
    }
    for (const std::string& include : profile->Include) {
      if (!includes_.contains(include)) {
        problems.push_back(
            errors::Errorf("profile {} loaded from {} references include {} which "
                           "was not found",
                           name, profile->Origin, include));
      }
    }
    for (const std::string& group : profile->Sources) {
      if (!sources_.contains(group)) {
        problems.push_back(
            errors::Errorf("profile {} loaded from {} references source {} which "
                           "was not found",
                           name, profile->Origin, group));
      }
    }
  }
  SourcesByName sources_by_name;
  // Every source of a name is kept, across all groups, for report validation.
  for (const auto& [group, sources] : sources_) {
    for (const auto& source : sources) sources_by_name[source->Name].push_back(source);
  }
  for (const auto& [group, reports] : reports_) {
    for (const auto& report : reports)
      add(report->Validate(source_map, includes_, sources_by_name));
  }
  return problems;
}

std::vector<errors::Error> Profiles::ValidateScripts(const ScriptCompiler& compile) const {
  std::vector<errors::Error> problems;
  for (const auto& [group, reports] : reports_) {
    for (const auto& report : reports) {
      if (!report->Script) continue;
      // A non-empty Error from the compiler marks a failure.
      if (auto err = compile(report->Script->Path, report->Script->Placed())) {
        problems.push_back(errors::Errorf("report {} loaded from {} has invalid script: {}",
                                          report->Name, report->Origin, err));
      }
    }
  }
  return problems;
}

}  // namespace zendor::config
