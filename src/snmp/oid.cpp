#include "snmp/oid.h"

namespace zendor::snmp {

std::vector<std::string> OID::Parts() const {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text_.find('.', start);
    if (dot == std::string::npos) {
      parts.push_back(text_.substr(start));
      return parts;
    }
    parts.push_back(text_.substr(start, dot - start));
    start = dot + 1;
  }
}

OID OID::Parent() const {
  std::size_t dot = text_.rfind('.');
  if (dot == std::string::npos) return OID();
  return OID(text_.substr(0, dot));
}

bool OID::IsScalar() const { return text_.size() > 1 && text_.ends_with(".0"); }

bool OID::HasParent(const OID& parent) const {
  std::vector<std::string> own = Parts();
  std::vector<std::string> theirs = parent.Parts();
  if (own.size() < theirs.size()) return false;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    if (own[i] != theirs[i]) return false;
  }
  return true;
}

bool OID::IsColumnOfTable(const OID& table) const {
  std::size_t dot = text_.rfind('.');
  std::string_view column = dot == std::string::npos ? std::string_view(text_)
                                                      : std::string_view(text_).substr(dot + 1);
  return text_ == table.text_ + ".1." + std::string(column);
}

OID::ColumnIndex OID::Index(const OID& table) const {
  ColumnIndexView split = SplitColumnIndex(text_, table.text_);
  return {std::string(split.Column), std::string(split.Index)};
}

ColumnIndexView SplitColumnIndex(std::string_view oid, std::string_view table) {
  std::size_t start = table.size() + 1;
  if (start > oid.size()) return {};
  std::size_t first = oid.find('.', start);
  if (first == std::string_view::npos) return {};
  std::size_t second = oid.find('.', first + 1);
  if (second == std::string_view::npos) return {};
  return {oid.substr(0, second), oid.substr(second + 1)};
}

std::uint32_t OID::Hash() const {
  // FNV-1a: cheap and stable across runs.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text_) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

OID OIDFromConfig(std::string_view scalar) {
  while (scalar.starts_with('.')) scalar.remove_prefix(1);
  while (scalar.ends_with('.')) scalar.remove_suffix(1);
  return OID(std::string(scalar));
}

}  // namespace zendor::snmp
