/*
 * Records, per thread, which keys the record decoders know for each mapping node. It then walks
 * the parsed tree to report keys that no decoder knew, and logs them together with the doubts
 * noted along the way. Each KeyTrace links itself in front of the thread's current trace when
 * built and restores the outer one when destroyed, so traces on a thread must end in reverse order
 * of their start. The static Note and Doubt calls reach only the innermost trace. Nodes are
 * matched by address, so Unknown must be given the same tree the decoders read.
 */
#include "config/yaml/yaml_keys.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "config/text/nearest_key.h"
#include "config/yaml/place.h"
#include "logger/process.h"

namespace zendor::config {

namespace {

// The innermost live trace of this thread, or null when there is none.
thread_local KeyTrace* current = nullptr;

}  // namespace

KeyTrace::KeyTrace() : outer_(current) { current = this; }

KeyTrace::~KeyTrace() { current = outer_; }

void KeyTrace::Note(const YamlNode& mapping, std::initializer_list<std::string_view> keys) {
  if (!current) return;
  // operator[] creates the entry even for an empty key list, so a mapping noted with no keys
  // counts as read, and every key in it is then unknown.
  auto& known = current->known_[&mapping];
  for (std::string_view key : keys) known.emplace(key);
}

void KeyTrace::Note(const YamlNode& mapping, std::string_view key) { Note(mapping, {key}); }

void KeyTrace::Doubt(const YamlNode& value, std::string subject, std::string rest) {
  if (current) current->doubts_.push_back({&value, std::move(subject), std::move(rest)});
}

std::vector<UnknownKey> KeyTrace::Unknown(const YamlNode& root) const {
  std::vector<UnknownKey> unknown;
  std::unordered_set<const YamlNode*> seen;
  auto visit = [&](auto& self, const YamlNode& node) -> void {
    // An aliased node is shared by every place that names it.
    if (!seen.insert(&node).second) return;
    if (node.kind == YamlKind::Sequence) {
      for (const auto& item : node.content) self(self, *item);
      return;
    }
    if (node.kind != YamlKind::Mapping) return;
    auto found = known_.find(&node);
    // Steps over key, value pairs; a trailing odd entry is never visited.
    for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
      const YamlNode& key = *node.content[i];
      // Only mappings that some decoder noted are checked, and only their scalar keys. An unknown
      // key's value is not searched, while the values of known keys and of unchecked mappings are
      // descended into.
      if (found != known_.end() && key.IsScalar() && !found->second.contains(key.value)) {
        unknown.push_back({&key, NearestKey(key.value, found->second)});
        continue;
      }
      self(self, *node.content[i + 1]);
    }
  };
  visit(visit, root);
  return unknown;
}

void WarnUnknownKeys(const KeyTrace& trace, const YamlNode& root, std::string_view origin) {
  for (const UnknownKey& unknown : trace.Unknown(root)) {
    std::string message = fmt::format("unknown key '{}' at {}", unknown.key->value,
                                      WrittenAt(origin, PlaceOf(*unknown.key)));
    message += DidYouMean(unknown.suggestion);
    logger::Warn(message, "file", origin, "key", unknown.key->value);
  }
  for (const KeyTrace::Doubtful& doubt : trace.doubts_) {
    logger::Warn(fmt::format("{} at {}{}", doubt.subject, WrittenAt(origin, PlaceOf(*doubt.value)),
                             doubt.rest),
                 "file", origin);
  }
}

}  // namespace zendor::config
