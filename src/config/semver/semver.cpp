/*
 * Parses semantic versions and range constraints and checks versions against them. Every version
 * text goes through ParsePartial into a PartialVersion whose missing or wildcard parts stay empty.
 * ParseVersionConstraint splits the text on "||", and ParseAlternative tokenizes each piece,
 * turning every comparison or hyphen range into a Range of optional bounds. Check accepts a
 * version when all ranges of some alternative contain it, with Compare giving the precedence
 * order. Alternatives that name no pre-release are skipped for pre-release versions.
 */
#include "config/semver/semver.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include "config/text/split_text.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

using Range = VersionConstraint::Range;

// Non-empty and only ASCII digits; used both for version numbers and for numeric pre-release
// identifiers.
bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// from_chars reports an error when the digits overflow 64 bits, so an oversized part is refused
// rather than wrapped.
std::optional<uint64_t> ParseNumber(std::string_view text) {
  if (!IsDigits(text)) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every dot-separated identifier must be non-empty and use only letters, digits and '-', so
// "1.2.3-a..b" fails on its empty middle identifier.
bool ValidIdentifiers(std::string_view text) {
  for (std::string_view id : SplitText(text, '.')) {
    if (id.empty()) return false;
    for (char c : id) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    }
  }
  return true;
}

// A version of a constraint: parts that are missing or wildcards are empty,
// and no number follows a wildcard.
struct PartialVersion {
  std::array<std::optional<uint64_t>, 3> Parts;
  std::string Prerelease;
  bool Wildcard = false;

  // Counts the leading given parts: "1.x" gives 1, "1.2" gives 2, "1.2.3" gives 3.
  int Concrete() const {
    int n = 0;
    while (n < 3 && Parts[n]) ++n;
    return n;
  }
  // Missing parts become zero, so "1.2" gives 1.2.0, with the pre-release carried along.
  SemVersion Base() const {
    return SemVersion{Parts[0].value_or(0), Parts[1].value_or(0), Parts[2].value_or(0), Prerelease};
  }
  // The first version above every version this one stands for.
  SemVersion Next() const {
    // Increments the last given part, so "1.2" gives 1.3.0 and "1.2.3" gives 1.2.4. Callers reach
    // this only when at least one part was given.
    switch (Concrete()) {
      case 1:
        return SemVersion{*Parts[0] + 1, 0, 0, ""};
      case 2:
        return SemVersion{*Parts[0], *Parts[1] + 1, 0, ""};
      default:
        return SemVersion{*Parts[0], *Parts[1], *Parts[2] + 1, ""};
    }
  }
};

bool IsWildcard(std::string_view part) { return part == "x" || part == "X" || part == "*"; }

errors::Result<PartialVersion> ParsePartial(std::string_view text) {
  auto invalid = [&] { return tl::unexpected(errors::Errorf("invalid version '{}'", text)); };
  std::string_view rest = text;
  // A leading "v" is dropped and everything from "+" on is build metadata and ignored, so
  // "v1.2.3+build.5" reads as 1.2.3.
  if (rest.starts_with('v')) rest.remove_prefix(1);
  rest = rest.substr(0, rest.find('+'));
  PartialVersion version;
  size_t dash = rest.find('-');
  // The first dash starts the pre-release. Later dashes belong to it, since '-' is a valid
  // identifier character.
  if (dash != std::string_view::npos) {
    version.Prerelease = std::string(rest.substr(dash + 1));
    if (!ValidIdentifiers(version.Prerelease)) return invalid();
    rest = rest.substr(0, dash);
  }
  auto parts = SplitText(rest, '.');
  if (parts.size() > 3) return invalid();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (IsWildcard(parts[i])) {
      version.Wildcard = true;
      continue;
    }
    auto number = ParseNumber(parts[i]);
    // A number after a wildcard is refused, so "1.x.2" fails while "1.2.x" passes.
    if (!number || version.Wildcard) return invalid();
    version.Parts[i] = *number;
  }
  // A pre-release needs all three numbers, so "1.2-rc" is refused.
  if (!version.Prerelease.empty() && version.Concrete() < 3) return invalid();
  return version;
}

// With no bounds the inner test is always true, so Negated makes InRange always answer false.
Range Nothing() {
  Range range;
  range.Negated = true;
  return range;
}

Range AtLeast(const SemVersion& lower, bool inclusive) {
  Range range;
  range.HasLower = true;
  range.Lower = lower;
  range.LowerInclusive = inclusive;
  return range;
}

Range Below(const SemVersion& upper, bool inclusive) {
  Range range;
  range.HasUpper = true;
  range.Upper = upper;
  range.UpperInclusive = inclusive;
  return range;
}

// From lower (inclusive) to upper, inclusive or not.
Range Between(const SemVersion& lower, const SemVersion& upper, bool upper_inclusive = false) {
  Range range = AtLeast(lower, true);
  range.HasUpper = true;
  range.Upper = upper;
  range.UpperInclusive = upper_inclusive;
  return range;
}

// The upper bound of a caret: the next version that changes the first
// non-zero part that was given.
SemVersion CaretUpper(const PartialVersion& v) {
  // Only given parts count: ^1.x gives 2.0.0, ^0.2.3 gives 0.3.0, ^0.0 gives 0.1.0 because only
  // two parts were given, and ^0.0.3 gives 0.0.4.
  int n = v.Concrete();
  if (*v.Parts[0] > 0 || n == 1) return SemVersion{*v.Parts[0] + 1, 0, 0, ""};
  if (*v.Parts[1] > 0 || n == 2) return SemVersion{0, *v.Parts[1] + 1, 0, ""};
  return SemVersion{0, 0, *v.Parts[2] + 1, ""};
}

Range Comparison(std::string_view op, const PartialVersion& v) {
  int n = v.Concrete();
  // A bare wildcard such as "*" matches every version, except under <, > and !=, which match
  // nothing.
  if (n == 0) {
    if (op == "<" || op == ">" || op == "!=") return Nothing();
    return Range{};
  }
  SemVersion base = v.Base();
  bool exact = n == 3;
  // A partial equality covers the whole wildcard span, so "=1.2" is [1.2.0, 1.3.0).
  if (op == "=") return exact ? Between(base, base, true) : Between(base, v.Next());
  if (op == "!=") {
    Range range = Comparison("=", v);
    range.Negated = true;
    return range;
  }
  // A partial greater-than starts past the span, so ">1.2" becomes >=1.3.0. By contrast, "<1.2.x"
  // stays <1.2.0 because Base already fills in zeros.
  if (op == ">") return exact ? AtLeast(base, false) : AtLeast(v.Next(), true);
  if (op == ">=") return AtLeast(base, true);
  if (op == "<") return Below(base, false);
  // "<=1.2" takes in all of 1.2.x, so it becomes <1.3.0.
  if (op == "<=") return exact ? Below(base, true) : Below(v.Next(), false);
  // Tilde allows patch changes when a minor was given ("~1.2.3" is [1.2.3, 1.3.0)) and minor
  // changes when only a major was given ("~1" is [1.0.0, 2.0.0)).
  if (op == "~" || op == "~>") {
    if (n == 1) return Between(base, v.Next());
    return Between(base, SemVersion{base.Major, base.Minor + 1, 0, ""});
  }
  // The only operator left from kOperators at this point is "^".
  return Between(base, CaretUpper(v));
}

Range Hyphen(const PartialVersion& from, const PartialVersion& to) {
  Range range;
  // A wildcard lower end leaves the range open below.
  if (from.Concrete() > 0) range = AtLeast(from.Base(), true);
  int n = to.Concrete();
  if (n == 0) return range;
  range.HasUpper = true;
  // A full upper end is inclusive, while a partial one excludes everything from the next version
  // up, so "1.2.3 - 2.3" is [1.2.3, 2.4.0).
  range.Upper = n == 3 ? to.Base() : to.Next();
  range.UpperInclusive = n == 3;
  return range;
}

// Longest first, so that ">=" is not read as ">".
constexpr std::array<std::string_view, 9> kOperators = {">=", "<=", "!=", "~>", ">",
                                                        "<",  "=",  "~",  "^"};

std::string_view OperatorOf(std::string_view token) {
  for (std::string_view op : kOperators) {
    if (token.starts_with(op)) return op;
  }
  return {};
}

std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    // Blanks and commas both separate comparisons, so ">=1.0.0,<2.0.0" and ">=1.0.0 <2.0.0" give
    // the same tokens.
    if (text[i] == ' ' || text[i] == '\t' || text[i] == ',') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != ',') ++i;
    tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

errors::Result<VersionConstraint::Alternative> ParseAlternative(std::string_view text) {
  VersionConstraint::Alternative alternative;
  auto tokens = Tokens(text);
  // An alternative with no comparisons is refused, so "" and "||" fail.
  if (tokens.empty()) return tl::unexpected(errors::New("empty version constraint"));
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string comparison(tokens[i]);
    // An operator written apart from its version.
    if (OperatorOf(comparison).size() == comparison.size() && i + 1 < tokens.size()) {
      comparison += tokens[++i];
    }
    // A hyphen range spans three tokens (version, a lone "-", version), and both extra tokens are
    // consumed here.
    if (i + 2 < tokens.size() && tokens[i + 1] == "-") {
      auto from = ParsePartial(comparison);
      if (!from) return tl::unexpected(from.error());
      auto to = ParsePartial(tokens[i + 2]);
      if (!to) return tl::unexpected(to.error());
      alternative.NamesPrerelease |= !from->Prerelease.empty() || !to->Prerelease.empty();
      alternative.Ranges.push_back(Hyphen(*from, *to));
      i += 2;
      continue;
    }
    std::string_view op = OperatorOf(comparison);
    auto version = ParsePartial(std::string_view(comparison).substr(op.size()));
    if (!version) return tl::unexpected(version.error());
    alternative.NamesPrerelease |= !version->Prerelease.empty();
    // A version without an operator means equality, so "1" covers all of 1.x.x.
    alternative.Ranges.push_back(Comparison(op.empty() ? "=" : op, *version));
  }
  return alternative;
}

bool InRange(const Range& range, const SemVersion& version) {
  bool inside = true;
  if (range.HasLower) {
    int c = Compare(version, range.Lower);
    inside = c > 0 || (c == 0 && range.LowerInclusive);
  }
  if (inside && range.HasUpper) {
    int c = Compare(version, range.Upper);
    inside = c < 0 || (c == 0 && range.UpperInclusive);
  }
  // Negated flips the result only after both bounds are tested, so "!=1.2.x" accepts exactly the
  // versions outside [1.2.0, 1.3.0).
  return inside != range.Negated;
}

int CompareIdentifiers(std::string_view a, std::string_view b) {
  bool a_numeric = IsDigits(a);
  bool b_numeric = IsDigits(b);
  if (a_numeric && b_numeric) {
    // Two numeric identifiers compare by length first, so "10" ranks after "9"; at equal length
    // they fall through to the character comparison.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (a_numeric != b_numeric) {
    // A numeric identifier ranks below an alphanumeric one.
    return a_numeric ? -1 : 1;
  }
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

errors::Result<SemVersion> ParseSemVersion(std::string_view text) {
  auto partial = ParsePartial(text);
  // Wildcards are refused here but missing parts become 0, so "1" parses as 1.0.0 while "1.x"
  // fails.
  if (!partial || partial->Wildcard) {
    return tl::unexpected(errors::Errorf("invalid semantic version '{}'", text));
  }
  return partial->Base();
}

int Compare(const SemVersion& a, const SemVersion& b) {
  for (auto [x, y] : {std::pair{a.Major, b.Major}, {a.Minor, b.Minor}, {a.Patch, b.Patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.Prerelease == b.Prerelease) return 0;
  // A release ranks above its pre-releases, so 1.2.3 is greater than 1.2.3-rc.1.
  if (a.Prerelease.empty()) return 1;
  if (b.Prerelease.empty()) return -1;
  auto left = SplitText(a.Prerelease, '.');
  auto right = SplitText(b.Prerelease, '.');
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (int c = CompareIdentifiers(left[i], right[i])) return c;
  }
  // When one identifier list is a prefix of the other, the shorter one ranks lower, so "alpha" is
  // below "alpha.1".
  return left.size() < right.size() ? -1 : (left.size() > right.size() ? 1 : 0);
}

bool VersionConstraint::Check(const SemVersion& version) const {
  for (const Alternative& alternative : alternatives_) {
    // A pre-release is matched only by alternatives that name a pre-release, so ">=1.0.0" rejects
    // 1.2.3-beta.
    if (version.IsPrerelease() && !alternative.NamesPrerelease) continue;
    if (std::all_of(alternative.Ranges.begin(), alternative.Ranges.end(),
                    [&](const Range& range) { return InRange(range, version); })) {
      return true;
    }
  }
  return false;
}

errors::Result<VersionConstraint> ParseVersionConstraint(std::string_view text) {
  VersionConstraint constraint;
  constraint.text_ = std::string(text);
  size_t start = 0;
  while (true) {
    size_t bar = text.find("||", start);
    // When no "||" remains, bar is npos and substr takes the rest of the text. The error wraps the
    // alternative's message with the whole constraint text.
    auto alternative = ParseAlternative(text.substr(start, bar - start));
    if (!alternative) {
      return tl::unexpected(
          errors::Errorf("invalid version constraint '{}': {}", text, alternative.error()));
    }
    constraint.alternatives_.push_back(std::move(*alternative));
    if (bar == std::string_view::npos) return constraint;
    start = bar + 2;
  }
}

}  // namespace zendor::config
