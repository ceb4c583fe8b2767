/*
 * Keeps a point's tag and field keys unique: adding a key that is already present replaces its
 * value where it stands.
 */
#include "influx/point.h"

#include <algorithm>

namespace zendor::influx {

namespace {

// A linear search finds the first entry with the key; that entry keeps its place, so adding a, b,
// then a again leaves a first.
template <class Entries, class V>
void Upsert(Entries& entries, std::string key, V value) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const auto& entry) { return entry.first == key; });
  if (it != entries.end()) {
    it->second = std::move(value);
    return;
  }
  entries.emplace_back(std::move(key), std::move(value));
}

}  // namespace

void Point::AddTag(std::string key, std::string value) {
  Upsert(Tags, std::move(key), std::move(value));
}

void Point::AddField(std::string key, FieldValue value) {
  Upsert(Fields, std::move(key), std::move(value));
}

}  // namespace zendor::influx
