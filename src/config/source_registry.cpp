/*
 * Implements the run-time source registry in two tiers: a read-only Entries set built once by
 * NewSources and held through a shared pointer by every clone, and an own set holding this
 * registry's updates. Each lookup checks the own set before the shared one. Readers take the
 * shared_mutex in shared mode and updates take it exclusively, and every lookup returns a copy, so
 * no caller keeps a reference into the maps after the lock is released.
 */
#include "config/source_registry.h"

#include <mutex>
#include <string_view>

#include "lib/kit/gotext/duration.h"

namespace zendor::config {

namespace {

// The entry under key, this registry's own before the shared one.
template <class Map>
const Source* Lookup(const Map& own, const Map* shared, const std::string& key) {
  // The own entry wins, so an update hides the shared source under the same key.
  if (auto found = own.find(key); found != own.end()) return &found->second;
  if (shared == nullptr) return nullptr;
  if (auto found = shared->find(key); found != shared->end()) return &found->second;
  return nullptr;
}

}  // namespace

// The object being built is not visible to anyone yet, so only the source registry's lock is
// taken.
Sources::Sources(Sources&& other) noexcept {
  std::unique_lock lock(other.lock_);
  shared_ = std::move(other.shared_);
  own_ = std::move(other.own_);
}

Sources& Sources::operator=(Sources&& other) noexcept {
  // Self-move returns early, since scoped_lock would otherwise lock the same mutex twice.
  if (this == &other) return *this;
  std::scoped_lock lock(lock_, other.lock_);
  shared_ = std::move(other.shared_);
  own_ = std::move(other.own_);
  return *this;
}

std::optional<Source> Sources::Find(const std::string& oid) const {
  std::shared_lock lock(lock_);
  const auto* shared = shared_ ? &shared_->snmp : nullptr;
  std::string key = oid;
  // Drops one dotted component per round. For "1.3.6.1.2.1.2.2.1.10.5" it tries that key, then
  // "1.3.6.1.2.1.2.2.1.10", and so on until a key is found or the string is empty. At each level
  // own is checked before shared, so a deeper shared entry beats a shallower own one.
  while (!key.empty()) {
    if (const Source* found = Lookup(own_.snmp, shared, key)) return *found;
    size_t dot = key.rfind('.');
    key.resize(dot == std::string::npos ? 0 : dot);
  }
  return std::nullopt;
}

std::optional<Source> Sources::FindGnmi(const std::string& name) const {
  std::shared_lock lock(lock_);
  const Source* found = Lookup(own_.gnmi, shared_ ? &shared_->gnmi : nullptr, name);
  if (found == nullptr) return std::nullopt;
  return *found;
}

void Sources::Update(const std::string& oid, Source source) {
  std::unique_lock lock(lock_);
  own_.snmp[oid] = std::move(source);
}

void Sources::UpdateGnmi(Source source) {
  std::unique_lock lock(lock_);
  // The name is copied first because the source is moved into the map on the next line.
  std::string name = source.Name;
  own_.gnmi[name] = std::move(source);
}

Sources Sources::Clone() const {
  std::shared_lock lock(lock_);
  Sources clone;
  // With no updates the clone holds the same shared set, and nothing is copied.
  if (own_.gnmi.empty() && own_.snmp.empty()) {
    clone.shared_ = shared_;
    return clone;
  }
  // Updated entries are this registry's alone; the clone gets a merged set.
  auto merged = std::make_shared<Entries>(own_);
  if (shared_) {
    merged->gnmi.insert(shared_->gnmi.begin(), shared_->gnmi.end());
    merged->snmp.insert(shared_->snmp.begin(), shared_->snmp.end());
  }
  clone.shared_ = std::move(merged);
  return clone;
}

std::vector<std::map<std::string, std::string>> Sources::InspectGnmiPaths(
    const std::function<bool(const Source&)>& subscribed) const {
  std::shared_lock lock(lock_);
  // By name, own entries over shared ones.
  std::map<std::string_view, const Source*> merged;
  for (const auto& [name, source] : own_.gnmi) merged.emplace(name, &source);
  if (shared_) {
    for (const auto& [name, source] : shared_->gnmi) merged.emplace(name, &source);
  }
  std::vector<std::map<std::string, std::string>> paths;
  for (const auto& [name, entry] : merged) {
    const Source& source = *entry;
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
  auto entries = std::make_shared<Sources::Entries>();
  // Groups come in name order and each group's sources in list order, so "later" follows that
  // order; each source is stored as a copy.
  for (const auto& [group, list] : groups) {
    for (const auto& source : list) {
      if (source->Kind.empty()) {
        entries->gnmi[source->Name] = *source;
      } else {
        entries->snmp[source->OID] = *source;
      }
    }
  }
  Sources sources;
  sources.shared_ = std::move(entries);
  return sources;
}

}  // namespace zendor::config
