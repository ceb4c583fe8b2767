/*
 * Checks which log specifications UnmarshalText accepts and which it refuses, with exact messages.
 * Accepted: level names in any case, numeric ranks, module items, and repeats where the last wins.
 * Refused: unknown modules, unknown or out-of-range levels, items with two '=', and empty items.
 */
#include "cmd/log_spec.h"

#include <gtest/gtest.h>

namespace zendor::cmd {
namespace {

using logger::Level;
using logger::Module;
using Modules = std::map<Module, Level>;

// Numbers are taken as ranks: "-1" reads as Trace and "3" as Error.
TEST(LogTest, UnmarshalTextReadsLevelsAndModules) {
  const struct {
    const char* spec;
    Level level;
    Modules modules;
  } cases[] = {
      {"warn", Level::Warn, {}},
      {"DEBUG", Level::Debug, {}},
      {"Disabled", Level::Disabled, {}},
      {"-1", Level::Trace, {}},
      {"3", Level::Error, {}},
      // Without a level item the level keeps rank 0.
      {"snmp=trace", Level::Debug, {{Module::Snmp, Level::Trace}}},
      {"warn,snmp=trace", Level::Warn, {{Module::Snmp, Level::Trace}}},
      {"error,gnmi=info,warn", Level::Warn, {{Module::Gnmi, Level::Info}}},
      {"influx=error,influx=panic", Level::Debug, {{Module::Influx, Level::Panic}}},
  };
  // A fresh Log for each case starts at rank 0 (Debug) with no modules.
  for (const auto& c : cases) {
    Log log;
    // The returned Error is true when it holds an error, so false means the spec was accepted.
    ASSERT_FALSE(log.UnmarshalText(c.spec)) << c.spec;
    EXPECT_EQ(log.Level, c.level) << c.spec;
    EXPECT_EQ(log.Module, c.modules) << c.spec;
  }
}

// Module names are case-sensitive, unlike level names: "SNMP=trace" is refused while "DEBUG" is
// accepted.
TEST(LogTest, UnmarshalTextRefusesBadItems) {
  const struct {
    const char* spec;
    const char* error;
  } cases[] = {
      {"info,snmp=a=b", "invalid log spec: info,snmp=a=b"},
      {"SNMP=trace", "invalid module: SNMP"},
      {"ping=debug", "invalid module: ping"},
      {"loud", "Unknown Level String: 'loud', defaulting to NoLevel"},
      {"snmp=loud", "Unknown Level String: 'loud', defaulting to NoLevel"},
      {"128", "Out-Of-Bounds Level: '128', defaulting to NoLevel"},
      {"", "Unknown Level String: '', defaulting to NoLevel"},
      {"info,", "Unknown Level String: '', defaulting to NoLevel"},
      {",info", "Unknown Level String: '', defaulting to NoLevel"},
      {"snmp=", "Unknown Level String: '', defaulting to NoLevel"},
      {"=info", "invalid module: "},
  };
  // Each error message must match exactly, including the level parser's "defaulting to NoLevel"
  // wording.
  for (const auto& c : cases) {
    Log log;
    auto err = log.UnmarshalText(c.spec);
    ASSERT_TRUE(err) << c.spec;
    EXPECT_EQ(err.Message(), c.error);
  }
}

}  // namespace
}  // namespace zendor::cmd
