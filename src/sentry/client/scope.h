#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zendor::sentry::client {

// Who the events are about.
struct User {
  std::string Id;
  std::string Email;
};

// What is attached to events: the process keeps one scope for every event,
// and a single capture may add one of its own on top.
class Scope {
 public:
  using Context = std::map<std::string, std::string>;

  void SetTag(std::string key, std::string value) { tags_[std::move(key)] = std::move(value); }
  void SetTags(const std::map<std::string, std::string>& tags);
  void SetUser(User user) { user_ = std::move(user); }
  // Replaces the whole context of that name.
  void SetContext(std::string name, Context context) {
    contexts_[std::move(name)] = std::move(context);
  }
  // Events with equal fingerprints are grouped as one issue.
  void SetFingerprint(std::vector<std::string> fingerprint) {
    fingerprint_ = std::move(fingerprint);
  }

  // This scope with over applied: over's tags and contexts replace equal
  // names, its user and fingerprint replace these when it has them.
  Scope Merged(const Scope& over) const;

  // Adds "tags", "user", "contexts" and "fingerprint" to an event, each
  // only when it is not empty; the event's own tags come first and the
  // scope's replace equal names.
  void ApplyTo(nlohmann::ordered_json& event) const;

 private:
  std::map<std::string, std::string> tags_;
  User user_;
  std::map<std::string, Context> contexts_;
  std::vector<std::string> fingerprint_;
};

}  // namespace zendor::sentry::client
