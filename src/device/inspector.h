#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lib/kit/runtime/task_fwd.h"

namespace zendor::config {
struct Device;
struct Override;
}  // namespace zendor::config

namespace zendor::device {

class Control;
class Reachability;
class Sources;

// What a device's inspector reads; it keeps them as long as it lives.
struct InspectorOptions {
  // Its settings are read, which never change, and its override block only
  // at construction: later ones come through NoteOverride.
  std::shared_ptr<const config::Device> config;
  std::shared_ptr<Control> control;
  std::shared_ptr<const Sources> sources;
  std::shared_ptr<const Reachability> reachability;
};

// The device's part of the inspect document: its settings, reachability,
// reports and sources, and what the device learned while it runs.
class Inspector {
 public:
  explicit Inspector(InspectorOptions options);

  // The sysObjectID the device read.
  void NoteSysObjectID(std::string oid);
  // The override block a report update put in force.
  void NoteOverride(const config::Override& block);

  kit::runtime::Task<nlohmann::ordered_json> Inspect(bool fetchMetrics) const;

 private:
  const InspectorOptions o_;
  mutable std::mutex mutex_;  // guards what follows
  std::string sys_object_id_;
  bool run_only_listed_reports_;
};

}  // namespace zendor::device
