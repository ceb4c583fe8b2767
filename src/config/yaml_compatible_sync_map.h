#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "config/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// A value read from YAML as it stands: null, boolean, integer, float, text,
// or (for sequences and mappings) the node itself, compared by identity.
using YamlValue = std::variant<std::monostate, bool, int64_t, double, std::string, YamlNodePtr>;

// A map from text keys to YAML values, safe for concurrent use. Copies of the
// configuration that hold it share one map by reference.
class YamlCompatibleSyncMap {
 public:
  std::optional<YamlValue> Load(const std::string& key) const;
  void Store(const std::string& key, YamlValue value);
  // The present value and true, or the given value (now stored) and false.
  std::pair<YamlValue, bool> LoadOrStore(const std::string& key, YamlValue value);
  std::optional<YamlValue> LoadAndDelete(const std::string& key);
  void Delete(const std::string& key);
  // Stores the value and returns the previous one, if any.
  std::optional<YamlValue> Swap(const std::string& key, YamlValue value);
  // Stores the new value when the present one equals old.
  bool CompareAndSwap(const std::string& key, const YamlValue& old, YamlValue value);
  // Deletes the entry when its value equals old.
  bool CompareAndDelete(const std::string& key, const YamlValue& old);
  // Calls visit for each entry of a snapshot until it returns false; visit
  // may use the map.
  void Range(const std::function<bool(const std::string&, const YamlValue&)>& visit) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, YamlValue> entries_;
};

// A mapping of texts to values of any type, as a new map; duplicate keys are
// refused.
kit::errors::Result<std::shared_ptr<YamlCompatibleSyncMap>> DecodeYamlCompatibleSyncMap(
    const YamlNode& node);

}  // namespace zendor::config
