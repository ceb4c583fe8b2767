#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "config/source.h"

namespace zendor::config {

// The polling sources a device can look up at run time: SNMP sources by OID,
// gNMI sources by name. Safe for concurrent use; hands out copies. Copies of
// a source share its join refresh counts with every other copy.
class Sources {
 public:
  Sources() = default;
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;
  Sources(Sources&& other) noexcept;
  Sources& operator=(Sources&& other) noexcept;

  // The source stored under the OID or, failing that, under its nearest
  // ancestor; an empty OID is never found.
  std::optional<Source> Find(const std::string& oid) const;
  std::optional<Source> FindGnmi(const std::string& name) const;

  // Stores the source under exactly the OID, which may lie below the
  // source's own: that OID and those below it find this copy from now on.
  void Update(const std::string& oid, Source source);
  void UpdateGnmi(Source source);

  // A registry of its own with the same entries. The entries are shared
  // with this registry until either side updates one.
  Sources Clone() const;

  // For each gNMI source the device is subscribed to: "path", "mode",
  // "origin", "heartbeat", "sample_interval" (durations as text) and
  // "suppress_redundant" ("true" or "false").
  std::vector<std::map<std::string, std::string>> InspectGnmiPaths(
      const std::function<bool(const Source&)>& subscribed) const;

 private:
  friend Sources NewSources(const SourceGroups& groups);

  struct Entries {
    std::map<std::string, Source> gnmi;
    std::map<std::string, Source> snmp;
  };

  mutable std::shared_mutex lock_;
  // Every device clones the whole registry: the entries are read-only and
  // shared, and a clone keeps only the sources it updated, which win.
  std::shared_ptr<const Entries> shared_;  // null when empty
  Entries own_;
};

// SNMP sources under their OID, gNMI sources under their name; of two under
// one key the later stays.
Sources NewSources(const SourceGroups& groups);

}  // namespace zendor::config
