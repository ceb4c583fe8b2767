/*
 * Merges a per-capture scope over the process scope and writes a scope into a JSON event. Tags and
 * contexts merge name by name, while the user and the fingerprint are replaced whole.
 */
#include "sentry/client/scope.h"

#include <nlohmann/json.hpp>

namespace zendor::sentry::client {

void Scope::SetTags(const std::map<std::string, std::string>& tags) {
  for (const auto& [key, value] : tags) tags_[key] = value;
}

Scope Scope::Merged(const Scope& over) const {
  Scope merged = *this;
  merged.SetTags(over.tags_);
  // A user with neither Id nor Email counts as absent, so a local scope that sets no user keeps
  // the process user.
  if (!over.user_.Id.empty() || !over.user_.Email.empty()) merged.user_ = over.user_;
  for (const auto& [name, context] : over.contexts_) merged.contexts_[name] = context;
  if (!over.fingerprint_.empty()) merged.fingerprint_ = over.fingerprint_;
  return merged;
}

void Scope::ApplyTo(nlohmann::ordered_json& event) const {
  for (const auto& [key, value] : tags_) event["tags"][key] = value;
  nlohmann::ordered_json user = nlohmann::ordered_json::object();
  if (!user_.Id.empty()) user["id"] = user_.Id;
  if (!user_.Email.empty()) user["email"] = user_.Email;
  if (!user.empty()) event["user"] = user;
  for (const auto& [name, context] : contexts_) event["contexts"][name] = context;
  if (!fingerprint_.empty()) event["fingerprint"] = fingerprint_;
}

}  // namespace zendor::sentry::client
