#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config/main/main_config.h"
#include "config/testing/temp_dir.h"

namespace zendor::config {
namespace {

std::string Document(const std::string& kind, const std::string& name, const std::string& body) {
  return "version: 1\nmetadata: {name: " + name + ", kind: " + kind + "}\n" + body;
}

// name tags failure output; files maps relative paths to contents for TempDir::Write; problems
// must already be sorted, because they are compared with the sorted output of Validate.
struct Case {
  std::string name;
  std::map<std::string, std::string> files;
  std::vector<std::string> problems;
};

TEST(ValidateTest, BrokenConfigurations) {
  // In the profiles case, a and b replace each other, and d replaces itself; each reports its own
  // cycle. c names a profile that does not exist. In the sources case, t1 and t2 both claim table
  // 1.3.1, and bare has no interval. In field k, value 1.4.1 lies outside group 1.3.1 and is
  // missing from the fetch list. In field m, 1.3.1.2.0 lies inside the group but is missing from
  // the fetch list, while ok's value is listed and passes.
  const std::vector<Case> cases = {
      {"reports",
       {{"profiles/p.yml",
         Document("profile", "p", "profile: {reports: [g], include: [inc], sources: [s]}")},
        {"includes/inc.yml",
         Document("include", "inc", "fields:\n  late: !snmp {table: 1.2.9, value: 1.2.9.1.3}")},
        {"sources/s.yml", Document("sources", "s",
                                   "sources:\n"
                                   "  slow: !snmp {interval: 30s, table: 1.2.9}\n"
                                   "  dup: !gnmi {path: /a}")},
        {"sources/t.yml", Document("sources", "t", "sources:\n  dup: !gnmi {path: /b}")},
        {"reports/g.yml", Document("reports", "g",
                                   "reports:\n"
                                   "  r1:\n"
                                   "    include: [inc, gone]\n"
                                   "    sources: [dup, nowhere]\n"
                                   "    fields:\n"
                                   "      x: !snmp {table: 1.2.3, value: 1.2.4.5}\n"
                                   "  r2:\n"
                                   "    interval: {period: 10s}\n"
                                   "    include: [inc]\n"
                                   "    fields:\n"
                                   "      y: !snmp {table: 1.2.9, value: 1.2.9.1.2}")}},
       {
           "report r1 loaded from reports/g.yml has no interval",
           "report r1 loaded from reports/g.yml references include gone which was not found",
           "report r1 loaded from reports/g.yml references non-unique source name dup",
           "report r1 loaded from reports/g.yml references source nowhere which was not found",
           "source 1.2.3 loaded from g (auto-generated) has no interval",
           "source slow for field late of report r1 loaded from reports/g.yml (include inc) will "
           "cause initial delay",
           "source slow for field late of report r2 loaded from reports/g.yml (include inc) will "
           "cause initial delay",
           "source slow for field y of report r2 loaded from reports/g.yml will cause initial "
           "delay",
           "value OID 1.2.4.5 must be of the form table OID (1.2.3) then 1 then the column in "
           "field x at 8:10 of report r1 loaded from reports/g.yml",
       }},
      {"profiles",
       {{"profiles/a.yml",
         Document("profile", "a",
                  "profile: {replaces: b, reports: [nog], include: [noi], sources: [nos]}")},
        {"profiles/b.yml", Document("profile", "b", "profile: {replaces: a}")},
        {"profiles/c.yml", Document("profile", "c", "profile: {replaces: ghost}")},
        {"profiles/d.yml", Document("profile", "d", "profile: {replaces: d}")}},
       {
           "profile a loaded from profiles/a.yml references include noi which was not found",
           "profile a loaded from profiles/a.yml references report nog which was not found",
           "profile a loaded from profiles/a.yml references source nos which was not found",
           // Each profile of the cycle reports it from its own start.
           "profile a replaces profile b, creating a cycle involving: [profiles/b.yml "
           "profiles/a.yml]",
           "profile b replaces profile a, creating a cycle involving: [profiles/a.yml "
           "profiles/b.yml]",
           "profile c loaded from profiles/c.yml replaces profile ghost which was not found",
           "profile d replaces profile d, creating a cycle involving: [profiles/d.yml]",
       }},
      {"sources",
       {{"sources/one.yml",
         Document("sources", "one",
                  "sources:\n"
                  "  t1: !snmp {interval: 1m, table: 1.3.1}\n"
                  "  g1: !snmp {interval: 1m, group: 1.3.1, fetch: [1.3.1.1.0]}\n"
                  "  bare: !snmp {value: 1.3.2.0}\n"
                  "  stream: !gnmi {path: /x}")},
        {"sources/two.yml",
         Document("sources", "two", "sources:\n  t2: !snmp {interval: 1m, table: 1.3.1}")},
        {"reports/r.yml", Document("reports", "r",
                                   "reports:\n"
                                   "  rep:\n"
                                   "    interval: 1m\n"
                                   "    fields:\n"
                                   "      k: !snmp {group: 1.3.1, value: 1.4.1}\n"
                                   "      m: !snmp {group: 1.3.1, value: 1.3.1.2.0}\n"
                                   "      ok: !snmp {group: 1.3.1, value: 1.3.1.1.0}")}},
       {
           "OID 1.3.1 in table source t2 loaded from sources/two.yml also appears in table "
           "source t1 loaded from sources/one.yml",
           "source bare loaded from sources/one.yml has no interval",
           "value OID 1.3.1.2.0 is not in fetch list of group OID 1.3.1 defined in "
           "sources/one.yml in field m at 8:10 of report rep loaded from reports/r.yml",
           "value OID 1.4.1 is not a descendent of group OID 1.3.1 in field k at 7:10 of report "
           "rep loaded from reports/r.yml",
           "value OID 1.4.1 is not in fetch list of group OID 1.3.1 defined in sources/one.yml "
           "in field k at 7:10 of report rep loaded from reports/r.yml",
       }},
      // A joined table holds the columns of its groups, each fetched on its
      // refresh count.
      {"joins",
       {{"sources/j.yml", Document("sources", "j",
                                   "sources:\n"
                                   "  ift: !snmp\n"
                                   "    interval: 1m\n"
                                   "    table: 1.3.1\n"
                                   "    join:\n"
                                   "      index: 1.3.1.1.1\n"
                                   "      group: {counters: [1.3.1.1.10], names: [1.3.1.1.2], "
                                   "state: [1.3.1.1.8]}\n"
                                   "      refresh: {group: {counters: 1, state: often}}\n"
                                   "  unjoined: !snmp {interval: 1m, table: 1.3.2, join: {group: "
                                   "{names: [1.3.2.1.2]}}}")},
        {"reports/r.yml", Document("reports", "r",
                                   "reports:\n"
                                   "  rep:\n"
                                   "    interval: 1m\n"
                                   "    fields:\n"
                                   "      in: !snmp {table: 1.3.1, value: 1.3.1.1.10}\n"
                                   "      index: !snmp {table: 1.3.1, value: 1.3.1.1.1}\n"
                                   "      out: !snmp {table: 1.3.1, value: 1.3.1.1.16}\n"
                                   "      other: !snmp {table: 1.3.2, value: 1.3.2.1.5}")}},
       {
           "join group names of source ift at sources/j.yml:8:7 has no refresh count, without "
           "which the table fails at every poll (refresh: {group: {names: 1}} fetches it every "
           "poll)",
           "join group state of source ift at sources/j.yml:8:7 has no refresh count, without "
           "which the table fails at every poll (refresh: {group: {state: 1}} fetches it every "
           "poll)",
           "value OID 1.3.1.1.1 is in no group of the join of source ift at sources/j.yml:8:7, so "
           "no row holds it in field index at 8:14 of report rep loaded from reports/r.yml",
           "value OID 1.3.1.1.16 is in no group of the join of source ift at sources/j.yml:8:7, "
           "so no row holds it in field out at 9:12 of report rep loaded from reports/r.yml",
       }},
      // A join's index is walked for the rows: a column of the table, or of
      // another table numbered alike; nothing else gives rows.
      {"join indexes",
       {{"sources/j.yml",
         Document("sources", "j",
                  "sources:\n"
                  "  own: !snmp {interval: 1m, table: 1.3.1, join: {index: 1.3.1.1.1}}\n"
                  "  dotted: !snmp {interval: 1m, table: 1.3.2, join: {index: .1.3.2.1.1.}}\n"
                  "  other: !snmp {interval: 1m, table: 1.3.3, join: {index: 1.3.1.1.1}}\n"
                  "  table: !snmp {interval: 1m, table: 1.3.4, join: {index: 1.3.4}}\n"
                  "  entry: !snmp {interval: 1m, table: 1.3.5, join: {index: 1.3.5.1}}\n"
                  "  cell: !snmp {interval: 1m, table: 1.3.6, join: {index: 1.3.6.1.1.7}}\n"
                  "  relative: !snmp {interval: 1m, table: 1.3.7, join: {index: .1.1}}\n"
                  "  word: !snmp {interval: 1m, table: 1.3.8, join: {index: ifIndex}}")}},
       {
           "join index .1.1 of source relative at sources/j.yml:10:62 is not a column (a table "
           "OID, 1 and the column number, such as 1.3.7.1.1 of the source's table): a walk of it "
           "gives no rows",
           "join index 1.3.4 of source table at sources/j.yml:7:59 is not a column (a table OID, "
           "1 and the column number, such as 1.3.4.1.1 of the source's table): a walk of it gives "
           "no rows",
           "join index 1.3.5.1 of source entry at sources/j.yml:8:59 is not a column (a table "
           "OID, 1 and the column number, such as 1.3.5.1.1 of the source's table): a walk of it "
           "gives no rows",
           "join index 1.3.6.1.1.7 of source cell at sources/j.yml:9:58 is not a column (a table "
           "OID, 1 and the column number, such as 1.3.6.1.1 of the source's table): a walk of it "
           "gives no rows",
           "join index ifIndex of source word at sources/j.yml:11:58 is not a column (a table "
           "OID, 1 and the column number, such as 1.3.8.1.1 of the source's table): a walk of it "
           "gives no rows",
       }},
  };
  // In the joins case, groups names and state of ift lack a refresh count, and "often" is not
  // accepted as one. Index 1.3.1.1.1 and value 1.3.1.1.16 appear in no group, so no joined row
  // holds them. unjoined has no index and gives no problem. In the join indexes case, own, dotted
  // and other name a column and pass; the rest do not. Each suggested example is the source's own
  // table followed by .1.1.
  for (const Case& c : cases) {
    TempDir temp;
    temp.Write(c.files);
    Config config = NewDefaultConfig();
    // A scan error fails the case at once, because these configurations must decode cleanly; only
    // Validate may object.
    auto err = config.Scan({temp.path().string()});
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    std::vector<std::string> problems;
    for (const auto& problem : config.Validate()) problems.push_back(problem.Message());
    // Sorted so the comparison ignores the order in which Validate finds the problems.
    std::sort(problems.begin(), problems.end());
    EXPECT_EQ(problems, c.problems) << c.name;
  }
}

TEST(ValidateTest, ScriptsAreCompiledByTheGivenCompiler) {
  TempDir temp;
  temp.Write({{"reports/r.yml", Document("reports", "r",
                                         "reports:\n"
                                         "  good: {interval: 1m, script: !starlark 'process = 1'}\n"
                                         "  bad: {interval: 1m, script: !starlark 'process = 2'}\n"
                                         "  none: {interval: 1m}")}});
  Config config = NewDefaultConfig();
  ASSERT_FALSE(config.Scan({temp.path().string()}));
  std::vector<std::string> compiled;
  auto problems = config.Profiles.ValidateScripts(
      [&](std::string_view name, std::string_view code) -> kit::errors::Error {
        compiled.push_back(std::string(name) + ":" + std::string(code));
        if (code.ends_with("process = 2")) return kit::errors::New("invalid script: boom");
        return {};
      });
  std::sort(compiled.begin(), compiled.end());
  // Each script stands at its line of the document (lines 4 and 5).
  EXPECT_EQ(compiled, (std::vector<std::string>{"reports/r.yml:\n\n\n\nprocess = 2",
                                                "reports/r.yml:\n\n\nprocess = 1"}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].Message(),
            "report bad loaded from reports/r.yml has invalid script: invalid script: boom");
}

// Decoding problems of profiles and scripts stop the scan.
TEST(ValidateTest, DecodingErrorsStopTheScan) {
  // Each body is paired with the text expected after "p.yml: " in the scan error. A scalar under
  // sysdescr is not a list. A mapping inside the sysdescr list is printed as a character literal.
  // "(" fails to compile as an RE2 expression. A mapping in the sysobjectid list fails as a
  // matcher. A scalar under sysobjectid is not a list. telnet is not a known feature, and the
  // version constraint does not parse.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"profile: {match: {sysdescr: IOS}}", "invalid sysdescr matcher: 8"},
      {"profile: {match: {sysdescr: [{a: b}]}}", "invalid sysdescr matcher item '\\x04'"},
      {"profile: {match: {sysdescr: ['(']}}", "invalid sysdescr matcher regex \"(\": missing ): ("},
      {"profile: {match: {sysobjectid: [{a: b}]}}", "invalid matcher: 4"},
      {"profile: {match: {sysobjectid: 1.3.6}}", "cannot decode !!str into list of matchers"},
      {"profile: {match: {features: [snmp, telnet]}}", "unsupported feature: telnet"},
      {"profile: {match: {version: '>= 1.x.2'}}",
       "invalid version constraint '>= 1.x.2': invalid version '1.x.2'"},
  };
  for (const auto& [body, message] : cases) {
    TempDir temp;
    temp.Write({{"p.yml", Document("profile", "p", body)}});
    Config config = NewDefaultConfig();
    auto err = config.Scan({temp.path().string()});
    ASSERT_TRUE(err) << body;
    // Searched as a substring because Scan wraps the decoding error in more context.
    EXPECT_NE(err.Message().find("p.yml: " + message), std::string::npos) << err.Message();
  }

  TempDir temp;
  temp.Write({{"r.yml", Document("reports", "r", "reports: {r: {script: !starlark 'def f(:'}}")}});
  Config config = NewDefaultConfig();
  auto err = config.Scan({temp.path().string()});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("script syntax error: r.yml:3:7: "), std::string::npos) << err.Message();

  TempDir library;
  library.Write({{"lib.star", "def f():\n    return undefined_name\n"}});
  // The same Config scans a second directory that holds only a .star library. An undefined name
  // there also stops the scan, with the file:line:column of the use.
  err = config.Scan({library.path().string()});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("lib.star:2:12: undefined: undefined_name"), std::string::npos)
      << err.Message();
}

}  // namespace
}  // namespace zendor::config
