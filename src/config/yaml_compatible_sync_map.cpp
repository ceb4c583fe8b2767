/*
 * Implements a mutex-guarded map from text keys to YamlValue with compound operations that each
 * run atomically, and decodes a YAML mapping into a new such map. Each method holds the lock for
 * its whole body, except Range, which copies the entries under the lock and calls visit after
 * releasing it. Decoding turns each scalar into a typed value according to its resolved tag, and
 * keeps sequences and mappings as shared nodes.
 */
#include "config/yaml_compatible_sync_map.h"

#include <cstdlib>
#include <vector>

#include "config/yaml/yaml_decode.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

YamlValue ValueOf(const YamlNode& node) {
  // shared_from_this needs the node to be owned by a shared pointer, as parsed nodes are.
  // Containers are then compared by identity.
  if (!node.IsScalar()) return node.shared_from_this();
  if (node.tag == "!!null") return std::monostate{};
  if (node.tag == "!!int") {
    if (auto number = DecodeInt(node)) return *number;
  } else if (node.tag == "!!bool") {
    if (auto flag = DecodeBool(node)) return *flag;
  } else if (node.tag == "!!float") {
    // The float text goes to strtod, with no check of what it parsed.
    return std::strtod(node.value.c_str(), nullptr);
  }
  // Other tags such as !!str or !!timestamp, and ints or bools that their decoder refuses, keep
  // their text.
  return node.value;
}

}  // namespace

std::optional<YamlValue> YamlCompatibleSyncMap::Load(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void YamlCompatibleSyncMap::Store(const std::string& key, YamlValue value) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(value);
}

std::pair<YamlValue, bool> YamlCompatibleSyncMap::LoadOrStore(const std::string& key,
                                                              YamlValue value) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = entries_.try_emplace(key, std::move(value));
  // The flag is true when the key was already present; the stored value then stays as it was.
  return {it->second, !inserted};
}

std::optional<YamlValue> YamlCompatibleSyncMap::LoadAndDelete(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  YamlValue value = std::move(found->second);
  entries_.erase(found);
  return value;
}

void YamlCompatibleSyncMap::Delete(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

std::optional<YamlValue> YamlCompatibleSyncMap::Swap(const std::string& key, YamlValue value) {
  std::lock_guard lock(mutex_);
  // try_emplace copies the value, so it still holds the new value to swap in when the key already
  // exists.
  auto [it, inserted] = entries_.try_emplace(key, value);
  if (inserted) return std::nullopt;
  std::swap(it->second, value);
  return value;
}

bool YamlCompatibleSyncMap::CompareAndSwap(const std::string& key, const YamlValue& old,
                                           YamlValue value) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  // Variant equality needs the same alternative, so int64_t 10 and double 10.0 differ.
  if (found == entries_.end() || found->second != old) return false;
  found->second = std::move(value);
  return true;
}

bool YamlCompatibleSyncMap::CompareAndDelete(const std::string& key, const YamlValue& old) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end() || found->second != old) return false;
  entries_.erase(found);
  return true;
}

void YamlCompatibleSyncMap::Range(
    const std::function<bool(const std::string&, const YamlValue&)>& visit) const {
  std::vector<std::pair<std::string, YamlValue>> snapshot;
  {
    std::lock_guard lock(mutex_);
    // Calling visit after the lock is released lets visit use Store or Delete without deadlocking
    // on the non-recursive mutex. visit sees the snapshot, not later changes.
    snapshot.assign(entries_.begin(), entries_.end());
  }
  for (const auto& [key, value] : snapshot) {
    if (!visit(key, value)) return;
  }
}

void YamlCompatibleSyncMap::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

errors::Result<std::shared_ptr<YamlCompatibleSyncMap>> DecodeYamlCompatibleSyncMap(
    const YamlNode& node) {
  auto map = std::make_shared<YamlCompatibleSyncMap>();
  auto err = DecodeEntries(node, "map", [&](const YamlNode& key, const YamlNode& value) {
    // Each entry is stored under its key's scalar text.
    map->Store(key.value, ValueOf(value));
    return errors::Error();
  });
  if (err) return tl::unexpected(err);
  return map;
}

}  // namespace zendor::config
