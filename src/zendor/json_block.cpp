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

std::string JoinPath(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// The asked name that key is in any letter case, as it was asked; empty when
// none is.
std::string Spelling(const std::set<std::string, std::less<>>& asked, std::string_view key) {
  const std::string lowered = config::ToLower(key);
  for (const std::string& name : asked) {
    if (config::ToLower(name) == lowered) return name;
  }
  return {};
}

}  // namespace

MemberTrace::MemberTrace() : outer_(current) { current = this; }

MemberTrace::~MemberTrace() { current = outer_; }

void MemberTrace::Note(const nlohmann::json& object, std::string_view name) {
  if (current == nullptr) return;
  auto& asked = current->asked_[&object];
  if (!name.empty()) asked.emplace(name);
}

void MemberTrace::NoteAbsent(const nlohmann::json& parent, std::string_view member,
                             const nlohmann::json& child) {
  if (current == nullptr) return;
  current->absent_[&parent][config::ToLower(member)] = &child;
}

const MemberTrace::Names* MemberTrace::Asked(const nlohmann::json* object) const {
  auto found = asked_.find(object);
  return found == asked_.end() ? nullptr : &found->second;
}

const nlohmann::json* MemberTrace::Child(const nlohmann::json& parent,
                                         std::string_view member) const {
  if (const nlohmann::json* given = Member(parent, member); given != nullptr) return given;
  auto noted = absent_.find(&parent);
  if (noted == absent_.end()) return nullptr;
  auto child = noted->second.find(config::ToLower(member));
  return child == noted->second.end() ? nullptr : child->second;
}

// A block's member put one level too high or too low (Config.Snmp for
// Config.Config.Snmp) has no near name where it stands; its exact name
// one level off is the likely meaning.
std::string MemberTrace::OneLevelOff(const nlohmann::json& object, const std::string& path,
                                     const nlohmann::json* parent,
                                     const std::string& parent_path,
                                     std::string_view key) const {
  for (const std::string& member : *Asked(&object)) {
    const nlohmann::json* child = Child(object, member);
    if (child == nullptr || !child->is_object() || Asked(child) == nullptr) continue;
    const std::string name = Spelling(*Asked(child), key);
    if (!name.empty()) return JoinPath(JoinPath(path, member), name);
  }
  const Names* asked_of_parent = parent != nullptr ? Asked(parent) : nullptr;
  const std::string name = asked_of_parent != nullptr ? Spelling(*asked_of_parent, key) : "";
  return name.empty() ? "" : JoinPath(parent_path, name);
}

std::vector<UnknownMember> MemberTrace::Unknown(const nlohmann::json& root) const {
  std::vector<UnknownMember> unknown;
  auto visit = [&](auto& self, const nlohmann::json& object, const std::string& path,
                   const nlohmann::json* parent, const std::string& parent_path) -> void {
    const Names* asked = Asked(&object);
    if (asked == nullptr) return;
    // Names match in any letter case, so the nearest is looked for that way.
    Names lower;
    for (const std::string& name : *asked) lower.insert(config::ToLower(name));
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string member = JoinPath(path, it.key());
      const std::string key = config::ToLower(it.key());
      if (!lower.contains(key)) {
        const std::string near = config::NearestKey(key, lower);
        unknown.push_back({member, near.empty()
                                       ? OneLevelOff(object, path, parent, parent_path, it.key())
                                       : Spelling(*asked, near)});
        continue;
      }
      if (it->is_object()) self(self, *it, member, &object, path);
    }
  };
  if (root.is_object()) visit(visit, root, "", nullptr, "");
  return unknown;
}

std::string Block::Key(std::string_view key) const { return JoinPath(path_, key); }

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
