/*
 * Tests constraint parsing and checking against a table of constraints, versions and expected
 * answers, plus texts that must be refused. The cases marked shared are also run through the
 * semver package under Node.js, whose answers must match the table.
 */
#include "config/semver/semver.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/testing/temp_dir.h"

namespace zendor::config {
namespace {

// One check: whether the version satisfies the constraint.
struct Case {
  std::string constraint;
  std::string version;
  bool satisfied;
  // Written in the syntax that node-semver shares, with the same answer.
  bool shared = true;
};

const std::vector<Case> kCases = {
    {"^1.2.3", "1.2.3", true},
    {"^1.2.3", "1.9.0", true},
    {"^1.2.3", "2.0.0", false},
    {"^1.2.3", "1.2.2", false},
    {"^0.2.3", "0.2.9", true},
    {"^0.2.3", "0.3.0", false},
    {"^0.0.3", "0.0.3", true},
    {"^0.0.3", "0.0.4", false},
    {"^0.0", "0.0.9", true},
    {"^0.0", "0.1.0", false},
    {"^1.x", "1.9.9", true},
    {"~1.2.3", "1.2.9", true},
    {"~1.2.3", "1.3.0", false},
    {"~1", "1.9.9", true},
    {"~1", "2.0.0", false},
    {"~>1.2", "1.2.0", true},
    {"~>1.2", "1.3.0", false},
    {"1.2.x", "1.2.7", true},
    {"1.2.x", "1.3.0", false},
    {"=1.2", "1.2.5", true},
    {"*", "3.4.5", true},
    {"*", "1.0.0-rc.1", false},
    {">1.2", "1.2.9", false},
    {">1.2", "1.3.0", true},
    {">1.2.x", "1.3.0", true},
    {"<1.2.x", "1.1.9", true},
    {"<1.2.x", "1.2.0", false},
    {"<=1.2", "1.2.9", true},
    {"<=1.2", "1.3.0", false},
    {">= 1.0.0", "1.0.0", true},
    {"1.2 - 1.4.5", "1.2.0", true},
    {"1.2 - 1.4.5", "1.4.5", true},
    {"1.2 - 1.4.5", "1.4.6", false},
    {"1.2.3 - 2.3", "2.3.9", true},
    {"1.2.3 - 2.3", "2.4.0", false},
    {">=1.0.0 <2.0.0 || >=3.0.0", "1.5.0", true},
    {">=1.0.0 <2.0.0 || >=3.0.0", "2.5.0", false},
    {">=1.0.0 <2.0.0 || >=3.0.0", "3.1.0", true},
    {">1.2.3-alpha.2", "1.2.3-alpha.10", true},
    {">1.2.3-alpha.2", "1.2.3-alpha.beta", true},
    {"<1.2.3-alpha.2", "1.2.3-alpha", true},
    {">=1.2.3-alpha", "1.2.3-beta", true},
    {">=1.2.3-alpha", "1.2.3", true},
    {"<1.2.3", "1.2.3-rc.1", false},
    {">=1.0.0", "1.2.3-beta", false},
    {"=1.2.3", "1.2.3+build.5", true},
    // Our own syntax, or answers of our own.
    {">=1.0.0, <2.0.0", "1.5.0", true, false},
    {">=1.0.0,<2.0.0", "2.0.0", false, false},
    {"!=1.2.3", "1.2.3", false, false},
    {"!=1.2.3", "1.2.4", true, false},
    {"!=1.2.x", "1.2.9", false, false},
    {"!=1.2.x", "1.3.0", true, false},
    {">=1.0.0-alpha", "1.5.0-beta", true, false},
    {"=1.2.0", "v1.2", true, false},
    {"1", "1.7.0", true, false},
};

// Both the constraint and the version of each case must parse before the answer is compared, and
// every failure message names the case.
TEST(SemverTest, Constraints) {
  for (const Case& c : kCases) {
    auto constraint = ParseVersionConstraint(c.constraint);
    ASSERT_TRUE(constraint) << c.constraint << ": " << constraint.error().Message();
    auto version = ParseSemVersion(c.version);
    ASSERT_TRUE(version) << c.version;
    EXPECT_EQ(constraint->Check(*version), c.satisfied) << c.constraint << " " << c.version;
  }
}

// Needs node at /usr/bin/node and the semver package under /usr/share/nodejs. The test writes the
// shared pairs as JSON, along with a short script, into a temporary directory.
TEST(SemverTest, AgreesWithNodeSemver) {
  nlohmann::json pairs = nlohmann::json::array();
  std::vector<const Case*> shared;
  for (const Case& c : kCases) {
    if (!c.shared) continue;
    // Pairs are stored constraint first; the script passes them to satisfies as version, then
    // range.
    pairs.push_back({c.constraint, c.version});
    shared.push_back(&c);
  }
  TempDir temp;
  temp.Write({{"pairs.json", pairs.dump()},
              {"check.js",
               "const semver = require('semver');\n"
               "const pairs = require(process.argv[2]);\n"
               "console.log(JSON.stringify(pairs.map(([r, v]) => semver.satisfies(v, r))));\n"}});
  std::string command = "NODE_PATH=/usr/share/nodejs /usr/bin/node " +
                        (temp.path() / "check.js").string() + " " +
                        (temp.path() / "pairs.json").string();
  // popen runs the command through the shell, which applies the NODE_PATH prefix; the loop reads
  // standard output until fread returns zero.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // A non-zero exit status fails the test and prints what the script wrote.
  ASSERT_EQ(::pclose(pipe), 0) << output;
  auto answers = nlohmann::json::parse(output);
  // The script prints one boolean per pair, in order, so answer i belongs to shared case i.
  ASSERT_EQ(answers.size(), shared.size());
  for (size_t i = 0; i < shared.size(); ++i) {
    EXPECT_EQ(answers[i].get<bool>(), shared[i]->satisfied)
        << shared[i]->constraint << " " << shared[i]->version;
  }
}

TEST(SemverTest, RefusedTexts) {
  // Constraints that must fail include empty alternatives, an operator without a version, four
  // parts, a number after a wildcard, an empty pre-release and a trailing hyphen.
  for (const char* text : {"", "||", ">=", "1.2.3.4", "abc", ">=1.x.2", "1.2.3-", "1.2.3 -"}) {
    EXPECT_FALSE(ParseVersionConstraint(text)) << text;
  }
  // Versions that must fail include "1.x", because ParseSemVersion accepts no wildcard.
  for (const char* text : {"", "1.x", "1.2.3.4", "v", "1.2.3-a..b", "dev"}) {
    EXPECT_FALSE(ParseSemVersion(text)) << text;
  }
}

}  // namespace
}  // namespace zendor::config
