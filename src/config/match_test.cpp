/*
 * Tests how `match` blocks decode and how profiles use them. Decode parses YAML text and decodes
 * the match, and a failure on either step fails the test. Patterns sends each case through
 * Profile::Matches with an empty feature set. The refusal test checks error texts and their
 * positions. The Select test builds sets with NewProfiles to check missing names and `replaces`.
 * The version test checks that a build version that cannot be parsed compares as 0.0.0.
 */
#include "config/match.h"

#include <gtest/gtest.h>

#include "config/profiles.h"
#include "config/yaml/yaml_parse.h"

namespace zendor::config {
namespace {

namespace feature = feature;

// On a decode failure this returns an empty Match, which constrains nothing, so the case still
// runs and its own expectation reports the mismatch.
Match Decode(const std::string& yaml) {
  auto node = ParseYaml(yaml);
  EXPECT_TRUE(node && *node) << yaml;
  auto match = DecodeMatch(**node);
  // The streamed message calls error(), and gtest builds it only when the check fails, so a
  // successful result never has its error read.
  EXPECT_TRUE(match) << yaml << ": " << match.error().Message();
  return match.value_or(Match{});
}

TEST(MatchTest, Patterns) {
  struct Case {
    std::string match, oid, sysdescr;
    bool matches;
  };
  // A prefix compares part by part: "1.3.6.1.4.1.9.*" against "1.3.6.1.4.1.99" differs in the
  // seventh part (9 against 99), so it fails even though the text starts the same. A pattern
  // without ".*" does not match a child OID. The nested list keeps only '1.2.3', because the map
  // ends it. `[[]]` is a matcher with no patterns, so the list is not empty but nothing can match.
  // '^IOS' is anchored and 'NX-OS' is absent, so the last case fails.
  const std::vector<Case> cases = {
      {"{}", "1.2.3", "", true},
      {"{sysobjectid: ['1.3.6.1.4.1.9.*']}", "1.3.6.1.4.1.9", "", true},
      {"{sysobjectid: ['1.3.6.1.4.1.9.*']}", "1.3.6.1.4.1.9.1.1045", "", true},
      {"{sysobjectid: ['1.3.6.1.4.1.9.*']}", "1.3.6.1.4.1.99", "", false},
      {"{sysobjectid: ['1.3.6.1.4.1.9']}", "1.3.6.1.4.1.9.1", "", false},
      // A leading dot is dropped, as in fields.
      {"{sysobjectid: ['.1.3.6.1.4.1.9.*']}", "1.3.6.1.4.1.9.1", "", true},
      {"{sysobjectid: ['.1.3.6.1.4.1.8072.3.2.10']}", "1.3.6.1.4.1.8072.3.2.10", "", true},
      // Items of a list after the first that is not a scalar are dropped.
      {"{sysobjectid: [['1.2.3', {a: b}, '1.2.4']]}", "1.2.4", "", false},
      {"{sysobjectid: [['1.2.3', {a: b}, '1.2.4']]}", "1.2.3", "", true},
      {"{sysobjectid: [[]]}", "1.2.3", "", false},
      {"{sysobjectid: ['9.9', ['1.2.*', '1.5']]}", "1.5", "", true},
      {"{sysdescr: ['IOS']}", "1.2", "Cisco IOS Software, Version 15.2", true},
      {"{sysdescr: ['^IOS', 'NX-OS']}", "1.2", "Cisco IOS Software", false},
  };
  // None of the cases names features, so an empty set is enough.
  feature::Set none;
  for (const auto& c : cases) {
    Match match = Decode(c.match);
    Profile profile;
    // The profile holds its match through a shared pointer to const, so each case copies the
    // decoded Match into a new one.
    profile.Match = std::make_shared<const Match>(match);
    EXPECT_EQ(profile.Matches(c.oid, c.sysdescr, none), c.matches) << c.match << " " << c.oid;
  }
  feature::Set snmp;
  snmp.Add(feature::SNMP);
  // Every listed feature must be present, so the missing gnmi fails the first check.
  EXPECT_FALSE(Decode("{features: [snmp, gnmi]}").CheckFeatures(snmp));
  EXPECT_TRUE(Decode("{features: [snmp]}").CheckFeatures(snmp));
}

// Positions give the line and column of the offending item. In `{sysobjectid: ['…']}` the item's
// quote is at column 16. In the nested list, the second item's quote is at column 26.
TEST(MatchTest, PatternsThatAreNoOidAreRefusedWhereWritten) {
  const struct {
    std::string match, error;
  } cases[] = {
      {"{sysobjectid: ['1.3.6.1.4.1.8072.3.2.1O']}",
       "invalid sysobjectid pattern `1.3.6.1.4.1.8072.3.2.1O`: expected an OID, or an OID then "
       ".* at 1:16"},
      {"{sysobjectid: [['1.2.*', '1..2']]}",
       "invalid sysobjectid pattern `1..2`: expected an OID, or an OID then .* at 1:26"},
      {"{sysobjectid: ['1.2.*.3']}",
       "invalid sysobjectid pattern `1.2.*.3`: expected an OID, or an OID then .* at 1:16"},
      {"{sysobjectid: ['*']}",
       "invalid sysobjectid pattern `*`: expected an OID, or an OID then .* at 1:16"},
  };
  for (const auto& c : cases) {
    auto node = ParseYaml(c.match);
    // ASSERT ends the test at the first text that does not parse, before the error is read from a
    // missing result.
    ASSERT_TRUE(node && *node) << c.match;
    auto match = DecodeMatch(**node);
    ASSERT_FALSE(match) << c.match;
    EXPECT_EQ(match.error().Message(), c.error);
  }
}

// The report in group "g" names an include that no set holds. Each set below lacks exactly one
// kind of name, so each selection hits a different error.
TEST(MatchTest, SelectFailsOnTheFirstMissingName) {
  auto profile = [](std::string name, std::string replaces, std::vector<std::string> reports,
                    std::vector<std::string> sources) {
    auto p = std::make_shared<Profile>();
    p->Metadata.Name = name;
    p->Replaces = replaces;
    p->Reports = reports;
    p->Sources = sources;
    return std::shared_ptr<const Profile>(p);
  };
  auto report = std::make_shared<Report>();
  report->Name = "r";
  report->Include = {"missing-include"};
  ReportGroups groups = {{"g", {report}}};
  feature::Set none;

  // NewProfiles skips the unknown group "nope" while preparing reports, so building succeeds and
  // only Select fails. "ghost" is never looked up before that failure.
  auto set = NewProfiles({{"a", profile("a", "ghost", {"nope"}, {})}}, groups, {}, {});
  auto selected = set.Select("1", "", none);
  ASSERT_FALSE(selected);
  EXPECT_EQ(selected.error().Message(), "report group 'nope' not found");

  // Group "g" exists, so the error comes from the include list of the group's report.
  set = NewProfiles({{"a", profile("a", "", {"g"}, {})}}, groups, {}, {});
  EXPECT_EQ(set.Select("1", "", none).error().Message(), "include 'missing-include' not found");

  set = NewProfiles({{"a", profile("a", "", {}, {"s"})}}, groups, {}, {});
  EXPECT_EQ(set.Select("1", "", none).error().Message(), "source group 's' not found");

  // A replaced profile goes whether or not it matched; a name no profile
  // has changes nothing.
  set = NewProfiles({{"a", profile("a", "b", {}, {})},
                     {"b", profile("b", "a", {}, {})},
                     {"c", profile("c", "ghost", {}, {})}},
                    groups, {}, {});
  // Profiles a and b replace each other and both match, so both names are erased after the loop.
  // Only c, whose "ghost" erases nothing, remains.
  auto kept = set.Select("1", "", none);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->ProfileList().size(), 1u);
  EXPECT_EQ(kept->ProfileList()[0]->Metadata.Name, "c");
}

// "dev" is not a semantic version, so it counts as 0.0.0. That fails >=1.0.0, passes <1.0.0, and
// passes an absent constraint.
TEST(MatchTest, UnparsableBuildVersionCountsAsZero) {
  Match at_least;
  at_least.Version = *ParseVersionConstraint(">=1.0.0");
  Match below;
  below.Version = *ParseVersionConstraint("<1.0.0");
  EXPECT_FALSE(at_least.CheckVersion("dev"));
  EXPECT_TRUE(below.CheckVersion("dev"));
  EXPECT_TRUE(at_least.CheckVersion("1.4.0"));
  EXPECT_TRUE(Match{}.CheckVersion("dev"));
}

}  // namespace
}  // namespace zendor::config
