#include "config/yaml/yaml_keys.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "logger/process.h"

namespace zendor::config {

namespace {

thread_local KeyTrace* current = nullptr;

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of neighbours.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

KeyTrace::KeyTrace() : outer_(current) { current = this; }

KeyTrace::~KeyTrace() { current = outer_; }

void KeyTrace::Note(const YamlNode& mapping, std::initializer_list<std::string_view> keys) {
  if (!current) return;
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
    for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
      const YamlNode& key = *node.content[i];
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
    std::string message = fmt::format("unknown key '{}' at {}:{}:{}", unknown.key->value, origin,
                                      unknown.key->line, unknown.key->column);
    message += DidYouMean(unknown.suggestion);
    logger::Warn(message, "file", origin, "key", unknown.key->value);
  }
  for (const KeyTrace::Doubtful& doubt : trace.doubts_) {
    logger::Warn(fmt::format("{} at {}:{}:{}{}", doubt.subject, origin, doubt.value->line,
                             doubt.value->column, doubt.rest),
                 "file", origin);
  }
}

std::string NearestKey(std::string_view text,
                       const std::set<std::string, std::less<>>& candidates) {
  std::string nearest;
  size_t best = 0;
  for (const std::string& candidate : candidates) {
    size_t distance = EditDistance(text, candidate);
    if (nearest.empty() || distance < best) {
      nearest = candidate;
      best = distance;
    }
  }
  // Two edits in a short word make another word ("port" and "host").
  if (nearest.empty() || best > 2 || 2 * best >= std::min(text.size(), nearest.size())) return {};
  return nearest;
}

std::string DidYouMean(std::string_view suggestion) {
  return suggestion.empty() ? "" : fmt::format("; did you mean '{}'?", suggestion);
}

}  // namespace zendor::config
