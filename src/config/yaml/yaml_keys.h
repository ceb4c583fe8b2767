#pragma once

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/yaml/yaml_node.h"

// Keys that no decoder reads, and values that decoded but were likely meant
// otherwise. Documents from a newer bundle may carry keys this build does
// not know, so they are reported, not refused.
namespace zendor::config {

struct UnknownKey {
  // The key's node, for its text and position.
  const YamlNode* key = nullptr;
  // The nearest known key of the same mapping when one is close, else empty.
  std::string suggestion;
};

// While a trace lives, the record decoders of its thread note the keys they
// know for every mapping they read. Decoding never suspends, so a trace made
// around a decode sees all of it. Traces nest; the innermost one records.
class KeyTrace {
 public:
  KeyTrace();
  ~KeyTrace();
  KeyTrace(const KeyTrace&) = delete;
  KeyTrace& operator=(const KeyTrace&) = delete;

  // The keys, in document order, of mappings under root that a decoder read
  // as a record and did not know. The values of such keys are not searched.
  std::vector<UnknownKey> Unknown(const YamlNode& root) const;

  // Notes that a decoder reads the mapping as a record with these keys.
  // Does nothing when no trace lives on this thread.
  static void Note(const YamlNode& mapping, std::initializer_list<std::string_view> keys);
  static void Note(const YamlNode& mapping, std::string_view key);
  // Notes a doubt about a value that decoded: logged by WarnUnknownKeys as
  // "<subject> at <origin>:<line>:<column><rest>". Does nothing when no
  // trace lives on this thread.
  static void Doubt(const YamlNode& value, std::string subject, std::string rest);

 private:
  struct Doubtful {
    const YamlNode* value;
    std::string subject;
    std::string rest;
  };

  std::unordered_map<const YamlNode*, std::set<std::string, std::less<>>> known_;
  std::vector<Doubtful> doubts_;
  KeyTrace* outer_;

  friend void WarnUnknownKeys(const KeyTrace& trace, const YamlNode& root,
                              std::string_view origin);
};

// Logs a warning for each unknown key under root: "unknown key '<key>' at
// <origin>:<line>:<column>", and "; did you mean '<known>'?" when one is close;
// then one for each doubt noted.
void WarnUnknownKeys(const KeyTrace& trace, const YamlNode& root, std::string_view origin);

}  // namespace zendor::config
