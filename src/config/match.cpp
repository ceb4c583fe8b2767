/*
 * Decodes a profile's match section from YAML and decides whether a device fits it. DecodeMatch
 * reads sysobjectid as a list of matchers, which AddPattern checks and Matcher::Add turns into
 * prefix or exact patterns. It reads sysdescr as a list of RE2 expressions, features as feature
 * names and version as a constraint. Profile::Matches requires every criterion: some sysObjectID
 * pattern, some sysDescr expression, each listed feature and the build version. An absent Match,
 * an empty sysobjectid list, empty sysdescr expressions, no features or no version accepts on that
 * point.
 */
#include "config/match.h"

#include <re2/re2.h>

#include <algorithm>

#include "config/documents.h"
#include "config/text/split_text.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_error.h"
#include "lib/kit/gotext/quote.h"
#include "version/version.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// A node kind printed as a quoted character literal.
std::string KindAsChar(YamlKind kind) {
  // Code 8 prints as '\b', the usual escape for that character code; every other code prints as
  // two hex digits, so 4 gives '\x04'.
  int code = static_cast<int>(kind);
  if (code == 8) return "'\\b'";
  return fmt::format("'\\x{:02x}'", code);
}

}  // namespace

bool Prefix::Matches(std::string_view oid) const {
  auto prefix = SplitText(OID, '.');
  auto parts = SplitText(oid, '.');
  return parts.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

// A trailing ".*" makes a Prefix of the OID before it, so "1.3.6.*" becomes prefix 1.3.6; any
// other text must match exactly.
void Matcher::Add(std::string_view text) {
  if (text.size() >= 2 && text.ends_with(".*")) {
    auto prefix = std::make_shared<Prefix>();
    prefix->OID = std::string(text.substr(0, text.size() - 2));
    Patterns.push_back(std::move(prefix));
    return;
  }
  auto exact = std::make_shared<Exact>();
  exact->OID = std::string(text);
  Patterns.push_back(std::move(exact));
}

// With any matchers present, one pattern from any matcher is enough.
bool Match::CheckSysObjectId(std::string_view oid) const {
  if (SysObjectId.empty()) return true;
  for (const Matcher& matcher : SysObjectId) {
    for (const auto& pattern : matcher.Patterns) {
      if (pattern->Matches(oid)) return true;
    }
  }
  return false;
}

bool Match::CheckSysDescr(std::string_view sysdescr) const {
  if (SysDescr.Expressions.empty()) return true;
  return std::any_of(
      SysDescr.Expressions.begin(), SysDescr.Expressions.end(), [&](const auto& expression) {
        // PartialMatch lets an unanchored expression match anywhere in sysDescr, so "IOS" matches
        // a longer description that contains it.
        return RE2::PartialMatch(re2::StringPiece(sysdescr.data(), sysdescr.size()), *expression);
      });
}

bool Match::CheckFeatures(const feature::Set& features) const {
  return std::all_of(Features.begin(), Features.end(),
                     [&](const auto& feature) { return features.HasAll(feature); });
}

bool Match::CheckVersion(std::string_view version) const {
  if (!Version) return true;
  // A version that does not parse is checked as a default SemVersion instead of failing the match.
  return Version->Check(ParseSemVersion(version).value_or(SemVersion{}));
}

bool Profile::Matches(std::string_view sysobjectid, std::string_view sysdescr,
                      const feature::Set& features) const {
  // A profile without a match section fits every device.
  if (!Match) return true;
  return Match->CheckSysObjectId(sysobjectid) && Match->CheckSysDescr(sysdescr) &&
         Match->CheckFeatures(features) && Match->CheckVersion(version::BuildVersion);
}

// A pattern as written: an OID, or an OID then ".*"; a leading dot is
// dropped, as in fields. "uninitialized" is the OID a device is matched with
// before its sysObjectID is read.
errors::Error AddPattern(Matcher& matcher, const YamlNode& node) {
  std::string_view text = node.value;
  // Drops every leading dot, so ".1.3.6.*" is checked as OID 1.3.6 and stored as "1.3.6.*".
  text.remove_prefix(std::min(text.find_first_not_of('.'), text.size()));
  const std::string_view oid = text.ends_with(".*") ? text.substr(0, text.size() - 2) : text;
  if (!IsNumericOid(oid) && text != "uninitialized") {
    return NodeErrorf(node, "invalid sysobjectid pattern `{}`: expected an OID, or an OID then .*",
                      node.value);
  }
  matcher.Add(text);
  return {};
}

// A scalar gives a matcher of one pattern and a sequence gives one pattern per item; any other
// kind fails, with the kind as a number.
errors::Result<Matcher> DecodeMatcher(const YamlNode& node) {
  Matcher matcher;
  if (node.IsScalar()) {
    if (errors::Error err = AddPattern(matcher, node)) return tl::unexpected(err);
    return matcher;
  }
  if (node.kind != YamlKind::Sequence) {
    return tl::unexpected(errors::Errorf("invalid matcher: {}", static_cast<int>(node.kind)));
  }
  for (const auto& item : node.content) {
    if (!item->IsScalar()) break;
    if (errors::Error err = AddPattern(matcher, *item)) return tl::unexpected(err);
  }
  return matcher;
}

errors::Result<SysDescrMatcher> DecodeSysDescrMatcher(const YamlNode& node) {
  if (node.kind != YamlKind::Sequence) {
    return tl::unexpected(
        errors::Errorf("invalid sysdescr matcher: {}", static_cast<int>(node.kind)));
  }
  SysDescrMatcher matcher;
  for (const auto& item : node.content) {
    if (!item->IsScalar()) {
      return tl::unexpected(
          errors::Errorf("invalid sysdescr matcher item {}", KindAsChar(item->kind)));
    }
    // RE2::Quiet keeps RE2 from logging the failure itself; ok() and error() carry it into the
    // returned message instead.
    auto expression = std::make_shared<const re2::RE2>(item->value, RE2::Quiet);
    if (!expression->ok()) {
      return tl::unexpected(errors::Errorf("invalid sysdescr matcher regex {}: {}",
                                           kit::gotext::Quote(item->value), expression->error()));
    }
    matcher.Expressions.push_back(std::move(expression));
  }
  return matcher;
}

errors::Result<Match> DecodeMatch(const YamlNode& node) {
  Match match;
  auto err = DecodeRecord(
      node, "match",
      {{"sysobjectid",
        [&](const YamlNode& v) -> errors::Error {
          // Each item of the list becomes its own matcher, so an item that is itself a list forms
          // one matcher of several patterns.
          if (v.kind != YamlKind::Sequence) return ShapeError(v, "list of matchers");
          for (const auto& item : v.content) {
            auto matcher = DecodeMatcher(*item);
            if (!matcher) return matcher.error();
            match.SysObjectId.push_back(std::move(*matcher));
          }
          return {};
        }},
       {"sysdescr",
        [&](const YamlNode& v) { return Assign(DecodeSysDescrMatcher(v), match.SysDescr); }},
       {"features",
        [&](const YamlNode& v) -> errors::Error {
          auto names = DecodeTexts(v);
          if (!names) return names.error();
          for (const std::string& name : *names) {
            feature::Feature feature;
            // UnmarshalText rejects names it does not know, so a single bad name fails the whole
            // match section.
            if (auto err = feature.UnmarshalText(name)) return err;
            match.Features.push_back(feature);
          }
          return {};
        }},
       {"version", [&](const YamlNode& v) -> errors::Error {
          auto text = DecodeText(v);
          if (!text) return text.error();
          auto constraint = ParseVersionConstraint(*text);
          if (!constraint) return constraint.error();
          match.Version = std::move(*constraint);
          return {};
        }}});
  if (err) return tl::unexpected(err);
  return match;
}

}  // namespace zendor::config
