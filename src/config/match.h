#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/semver/semver.h"
#include "config/yaml/yaml_node.h"
#include "feature/set.h"
#include "lib/kit/errors/error.h"

namespace re2 {
class RE2;
}

// Which devices a profile applies to.
namespace zendor::config {

class Pattern {
 public:
  virtual ~Pattern() = default;
  virtual bool Matches(std::string_view oid) const = 0;
};

// A pattern written with a trailing ".*": the OID itself and every OID below
// it, compared part by part.
struct Prefix final : Pattern {
  std::string OID;
  bool Matches(std::string_view oid) const override;
};

// Any other pattern: the same text only.
struct Exact final : Pattern {
  std::string OID;
  bool Matches(std::string_view oid) const override { return oid == OID; }
};

// One item of a `sysobjectid` list: a pattern text or a list of them.
struct Matcher {
  std::vector<std::shared_ptr<const Pattern>> Patterns;

  // Texts stay as written: nothing is trimmed or normalised.
  void Add(std::string_view text);
};

// Regular expressions (RE2 syntax) searched for anywhere in a sysDescr.
struct SysDescrMatcher {
  std::vector<std::shared_ptr<const re2::RE2>> Expressions;
};

struct Match {
  std::vector<Matcher> SysObjectId;
  SysDescrMatcher SysDescr;
  std::vector<feature::Feature> Features;
  // Absent means no constraint.
  std::optional<VersionConstraint> Version;

  // Empty lists pass; otherwise any pattern of any matcher must match.
  bool CheckSysObjectId(std::string_view oid) const;
  // No expressions pass; otherwise any must be found in the text.
  bool CheckSysDescr(std::string_view sysdescr) const;
  // Every listed feature must be in the set.
  bool CheckFeatures(const feature::Set& features) const;
  // A version that is not a semantic version counts as 0.0.0.
  bool CheckVersion(std::string_view version) const;
};

// A scalar gives one pattern, a sequence one per item up to the first item
// that is not a scalar; another node fails with "invalid matcher: <kind>".
kit::errors::Result<Matcher> DecodeMatcher(const YamlNode& node);

// A sequence of scalars, each compiled: "invalid sysdescr matcher: <kind>",
// "invalid sysdescr matcher item '<kind as escaped char>'", "invalid sysdescr
// matcher regex \"<text>\": <error>".
kit::errors::Result<SysDescrMatcher> DecodeSysDescrMatcher(const YamlNode& node);

// The `match` block: `sysobjectid`, `sysdescr`, `features` ("unsupported
// feature: <name>") and `version` (the constraint parser's error).
kit::errors::Result<Match> DecodeMatch(const YamlNode& node);

}  // namespace zendor::config
