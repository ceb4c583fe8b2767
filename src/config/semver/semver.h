#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"

// Semantic versions and the version constraints of device profiles.
namespace zendor::config {

struct SemVersion {
  uint64_t Major = 0;
  uint64_t Minor = 0;
  uint64_t Patch = 0;
  // Dot-separated identifiers after "-"; empty for a release.
  std::string Prerelease;

  bool IsPrerelease() const { return !Prerelease.empty(); }
};

// Lenient: an optional "v", one to three numbers (missing ones are 0), an
// optional "-prerelease" and an optional "+build" that is ignored.
kit::errors::Result<SemVersion> ParseSemVersion(std::string_view text);

// Semantic-version precedence: negative, zero or positive.
int Compare(const SemVersion& a, const SemVersion& b);

// Alternatives separated by "||", each a list of comparisons that must all
// hold, separated by commas or blanks. A comparison is an operator (=, !=, >,
// <, >=, <=, ~, ~>, ^, or none for =) and a version whose missing or "x",
// "X" or "*" parts are wildcards, or a hyphen range "A - B".
class VersionConstraint {
 public:
  // A pre-release version satisfies an alternative only when one of its
  // comparisons names a pre-release; release versions never need that.
  bool Check(const SemVersion& version) const;
  // The constraint as written.
  const std::string& Text() const { return text_; }

  // One version range: bounds are optional; Negated turns it into "outside".
  struct Range {
    bool HasLower = false;
    SemVersion Lower;
    bool LowerInclusive = true;
    bool HasUpper = false;
    SemVersion Upper;
    bool UpperInclusive = false;
    bool Negated = false;
  };
  struct Alternative {
    std::vector<Range> Ranges;
    bool NamesPrerelease = false;
  };

 private:
  friend kit::errors::Result<VersionConstraint> ParseVersionConstraint(std::string_view text);
  std::vector<Alternative> alternatives_;
  std::string text_;
};

// Errors name the constraint text.
kit::errors::Result<VersionConstraint> ParseVersionConstraint(std::string_view text);

}  // namespace zendor::config
