#include "config/source_registry.h"

#include <mutex>

#include "lib/kit/gotext/duration.h"

namespace zendor::config {

Sources::Sources(Sources&& other) noexcept {
  std::unique_lock lock(other.lock_);
  gnmi_ = std::move(other.gnmi_);
  snmp_ = std::move(other.snmp_);
}

Sources& Sources::operator=(Sources&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock lock(lock_, other.lock_);
  gnmi_ = std::move(other.gnmi_);
  snmp_ = std::move(other.snmp_);
  return *this;
}

std::optional<Source> Sources::Find(const std::string& oid) const {
  std::shared_lock lock(lock_);
  std::string key = oid;
  while (!key.empty()) {
    auto found = snmp_.find(key);
    if (found != snmp_.end()) return found->second;
    size_t dot = key.rfind('.');
    key.resize(dot == std::string::npos ? 0 : dot);
  }
  return std::nullopt;
}

std::optional<Source> Sources::FindGnmi(const std::string& name) const {
  std::shared_lock lock(lock_);
  auto found = gnmi_.find(name);
  if (found == gnmi_.end()) return std::nullopt;
  return found->second;
}

void Sources::Update(const std::string& oid, Source source) {
  std::unique_lock lock(lock_);
  snmp_[oid] = std::move(source);
}

void Sources::UpdateGnmi(Source source) {
  std::unique_lock lock(lock_);
  std::string name = source.Name;
  gnmi_[name] = std::move(source);
}

Sources Sources::Clone() const {
  std::shared_lock lock(lock_);
  Sources clone;
  clone.gnmi_ = gnmi_;
  clone.snmp_ = snmp_;
  return clone;
}

std::vector<std::map<std::string, std::string>> Sources::InspectGnmiPaths(
    const std::function<bool(const Source&)>& subscribed) const {
  std::shared_lock lock(lock_);
  std::vector<std::map<std::string, std::string>> paths;
  for (const auto& [name, source] : gnmi_) {
    if (!subscribed(source)) continue;
    paths.push_back({{"path", source.Path},
                     {"mode", source.Mode},
                     {"origin", source.Origin},
                     {"heartbeat", kit::gotext::FormatDuration(source.Extra.HeartbeatInterval)},
                     {"sample_interval", kit::gotext::FormatDuration(source.Extra.SampleInterval)},
                     {"suppress_redundant", source.Extra.SuppressRedundant ? "true" : "false"}});
  }
  return paths;
}

Sources NewSources(const SourceGroups& groups) {
  Sources sources;
  for (const auto& [group, list] : groups) {
    for (const auto& source : list) {
      if (source->Kind.empty()) {
        sources.gnmi_[source->Name] = *source;
      } else {
        sources.snmp_[source->OID] = *source;
      }
    }
  }
  return sources;
}

}  // namespace zendor::config
