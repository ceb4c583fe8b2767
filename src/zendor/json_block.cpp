#include "zendor/json_block.h"

#include "config/ascii_case.h"
#include "config/env_value.h"
#include "config/text/nearest_key.h"
#include "zendor/control_device.h"

namespace zendor::zendor {

using kit::errors::Error;
using kit::errors::Errorf;

namespace {

thread_local MemberTrace* current = nullptr;

}  // namespace

MemberTrace::MemberTrace() : outer_(current) { current = this; }

MemberTrace::~MemberTrace() { current = outer_; }

void MemberTrace::Note(const nlohmann::json& object, std::string_view name) {
  if (current == nullptr) return;
  auto& asked = current->asked_[&object];
  if (!name.empty()) asked.emplace(name);
}

std::vector<UnknownMember> MemberTrace::Unknown(const nlohmann::json& root) const {
  std::vector<UnknownMember> unknown;
  auto visit = [&](auto& self, const nlohmann::json& object, const std::string& path) -> void {
    auto found = asked_.find(&object);
    if (found == asked_.end()) return;
    // Names match in any letter case, so the nearest is looked for that way.
    std::set<std::string, std::less<>> lower;
    std::map<std::string, std::string, std::less<>> spelled;
    for (const std::string& name : found->second) {
      std::string key = config::ToLower(name);
      lower.insert(key);
      spelled[std::move(key)] = name;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string member = path.empty() ? it.key() : path + "." + it.key();
      const std::string key = config::ToLower(it.key());
      if (!lower.contains(key)) {
        const std::string near = config::NearestKey(key, lower);
        unknown.push_back({member, near.empty() ? "" : spelled[near]});
        continue;
      }
      if (it->is_object()) self(self, *it, member);
    }
  };
  if (root.is_object()) visit(visit, root, "");
  return unknown;
}

std::string Block::Key(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

const nlohmann::json* Block::Get(std::string_view key) const {
  MemberTrace::Note(object_, key);
  const nlohmann::json* value = Member(object_, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

Error Block::Wrong(const nlohmann::json& value, std::string_view key) const {
  return Errorf("json: cannot read {} into {}", value.type_name(), Key(key));
}

Error Block::Text(std::string_view key, std::string& out) const {
  const nlohmann::json* value = Get(key);
  if (value == nullptr) return {};
  if (!value->is_string()) return Wrong(*value, key);
  out = value->get<std::string>();
  return {};
}

Error Block::Bool(std::string_view key, bool& out) const {
  const nlohmann::json* value = Get(key);
  if (value == nullptr) return {};
  if (!value->is_boolean()) return Wrong(*value, key);
  out = value->get<bool>();
  return {};
}

Error Block::Bool(std::string_view key, std::optional<bool>& out) const {
  if (Get(key) == nullptr) return {};
  return Bool(key, out.emplace());
}

Error Block::Enabled(std::string_view key, config::Enabled& out) const {
  bool value = false;
  if (Get(key) == nullptr) return {};
  if (Error err = Bool(key, value)) return err;
  out = value ? config::Enabled::True : config::Enabled::False;
  return {};
}

Error Block::Duration(std::string_view key, std::chrono::nanoseconds& out,
                      const config::DurationRange& range) const {
  if (Get(key) == nullptr) return {};
  int64_t nanoseconds = out.count();
  if (Error err = Integer(key, nanoseconds)) return err;
  if (Error err = config::CheckRange(Key(key), std::chrono::nanoseconds(nanoseconds), range)) {
    return err;
  }
  out = std::chrono::nanoseconds(nanoseconds);
  return {};
}

Error Block::Duration(std::string_view key, std::optional<std::chrono::nanoseconds>& out,
                      const config::DurationRange& range) const {
  if (Get(key) == nullptr) return {};
  return Duration(key, out.emplace(), range);
}

Error Block::Secret(std::string_view key, kit::secret::Secret& out) const {
  const nlohmann::json* value = Get(key);
  if (value == nullptr) return {};
  return Take(key, config::SecretFromJson(*value), out);
}

Error Block::Secret(std::string_view key, std::optional<kit::secret::Secret>& out) const {
  if (Get(key) == nullptr) return {};
  return Secret(key, out.emplace());
}

Error First(std::initializer_list<Error> errors) {
  for (const Error& err : errors) {
    if (err) return err;
  }
  return {};
}

}  // namespace zendor::zendor
