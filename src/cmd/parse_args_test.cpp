/*
 * Tests ParseArgs and ParseArgsOrExit by building command lines that start with a fixed program
 * path and checking which of the three outcomes comes back. Parsed expects options to run with and
 * reports any other outcome as a test failure, while Exited expects an end of the process. The
 * cases cover the defaults, every option in its separate, attached and "=" forms, and how --debug
 * and repeated --log settle the level. They also cover parser errors that print the usage and end
 * with 255, help and version that end with 0, and the checks made after parsing. The last test
 * runs ParseArgsOrExit in a child process to see its exit statuses.
 */
#include "cmd/parse_args.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "version/version.h"

namespace zendor::cmd {
namespace {

using logger::Level;
using logger::Module;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::StartsWith;

// ParseArgs takes the program name as the first element, so every test line starts with one before
// the options under test.
std::vector<std::string> Line(std::initializer_list<std::string> args) {
  std::vector<std::string> line{"/usr/bin/zendor"};
  line.insert(line.end(), args);
  return line;
}

// The text of an Exit or Error is reported as a failure first, so the test log shows why before
// std::get throws std::bad_variant_access on the wrong alternative.
Args Parsed(std::initializer_list<std::string> args) {
  ParseOutcome outcome = ParseArgs(Line(args));
  if (auto* exit = std::get_if<Exit>(&outcome)) ADD_FAILURE() << exit->output;
  if (auto* err = std::get_if<kit::errors::Error>(&outcome)) ADD_FAILURE() << *err;
  return std::get<Args>(outcome);
}

// When the outcome is not an exit, it marks the failure and returns a default Exit (status 0,
// empty output) instead of throwing, so the caller's later expectations still run.
Exit Exited(std::initializer_list<std::string> args) {
  ParseOutcome outcome = ParseArgs(Line(args));
  if (!std::holds_alternative<Exit>(outcome)) {
    ADD_FAILURE() << "no exit";
    return {};
  }
  return std::get<Exit>(outcome);
}

// With no options, the level is Info with no module levels, Freeze is 0 so no script time is
// frozen, and there are no hosts.
TEST(ParseArgsTest, DefaultsWithoutOptions) {
  Args args = Parsed({});
  EXPECT_EQ(args.Log.Level, Level::Info);
  EXPECT_THAT(args.Log.Module, IsEmpty());
  EXPECT_FALSE(args.Debug);
  EXPECT_EQ(args.Freeze, 0);
  EXPECT_THAT(args.Host, IsEmpty());
}

// Hosts may sit between options, and everything after "--" is a host even if it starts with
// dashes. The temporary directory is given twice so that the existence check passes and
// --simulated-datadirs is seen to take several values. "-42" is read as the value of --freeze, not
// as an option, and the -D directories that don't exist still parse.
TEST(ParseArgsTest, ReadsEveryOptionInItsForms) {
  const std::filesystem::path data = testing::TempDir();
  Args args = Parsed({"-b", "bundle.zip", "--config=main.yml", "-d/tmp", "host1", "--dir", "/",
                      "-D", "over1", "--optional-dir=over2", "--debug", "--freeze", "-42",
                      "--nodelay", "--env", "env.yml", "--log", "warn,snmp=trace", "--socket",
                      "/run/zendor.sock", "--simulated-datadirs", data, data, "--variation-defs",
                      "vars.yml", "-r", "3", "host2", "--", "--host3"});
  EXPECT_EQ(args.DeviceConfigBundlePath, "bundle.zip");
  EXPECT_EQ(args.Config, "main.yml");
  EXPECT_THAT(args.Configs, ElementsAre("/tmp", "/"));
  EXPECT_THAT(args.OptionalConfigs, ElementsAre("over1", "over2"));
  EXPECT_TRUE(args.Debug);
  EXPECT_EQ(args.Freeze, -42);
  EXPECT_TRUE(args.NoDelay);
  EXPECT_EQ(args.Env, "env.yml");
  EXPECT_EQ(args.Log.Level, Level::Debug);  // --debug caps warn
  EXPECT_EQ(args.Log.Module, (std::map<Module, Level>{{Module::Snmp, Level::Trace}}));
  EXPECT_EQ(args.Socket, "/run/zendor.sock");
  EXPECT_THAT(args.SimulatedData, ElementsAre(data.string(), data.string()));
  EXPECT_EQ(args.VariationDefs, "vars.yml");
  // RunNTimes keeps the text "3"; it is not turned into a number here.
  EXPECT_EQ(args.RunNTimes, "3");
  EXPECT_THAT(args.Host, ElementsAre("host1", "host2", "--host3"));
}

// One "=" right after the short option is dropped: "-c==main.yml" keeps the second "=", and "-c="
// gives an empty value. A value in a separate word is kept verbatim, even when it starts with "=".
TEST(ParseArgsTest, ShortOptionValueForms) {
  const struct {
    std::initializer_list<std::string> line;
    const char* config;
  } cases[] = {
      {{"-c", "main.yml"}, "main.yml"},
      {{"-cmain.yml"}, "main.yml"},
      {{"-c=main.yml"}, "main.yml"},
      {{"-c", "=main.yml"}, "=main.yml"},
      {{"-c==main.yml"}, "=main.yml"},
      {{"-c="}, ""},
  };
  for (const auto& c : cases) {
    // Streaming the first word of the line shows which case failed.
    EXPECT_EQ(Parsed(c.line).Config, c.config) << *c.line.begin();
  }
  // -D and -r accept the "=" form too, and only -d adds to Configs.
  EXPECT_THAT(Parsed({"-d=/tmp", "-D=b", "-r=2"}).Configs, ElementsAre("/tmp"));
}

// Each positional host becomes an unconfigured device with no group, named after the host itself.
TEST(ArgsTest, DevicesAreNamedAfterTheirHosts) {
  Args args = Parsed({"10.0.0.1", "core-sw"});
  auto devices = args.Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->Name, "10.0.0.1");
  EXPECT_EQ(devices[0]->Host, "10.0.0.1");
  EXPECT_EQ(devices[1]->Name, "core-sw");
  EXPECT_EQ(devices[1]->Host, "core-sw");
  EXPECT_TRUE(devices[1]->Group.empty());
  EXPECT_FALSE(devices[1]->Configured);
}

// A --log that names only a module gives Debug. --debug raises a coarser level such as warn to
// Debug but keeps a finer one such as trace. A later --log naming only a module keeps the level
// set by an earlier --log.
TEST(ParseArgsTest, LogLevelAfterDebugAndRepeats) {
  const struct {
    std::initializer_list<std::string> line;
    Level level;
  } cases[] = {
      {{"--log", "snmp=trace"}, Level::Debug},
      {{"--debug"}, Level::Debug},
      {{"--debug", "--log", "warn"}, Level::Debug},
      {{"--debug", "--log", "trace"}, Level::Trace},
      {{"--log", "error", "--log", "gnmi=info"}, Level::Error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parsed(c.line).Log.Level, c.level) << *c.line.begin();
  }
}

// Value errors quote the raw value and add the cause. An empty level, whether from "", a trailing
// comma or "snmp=", reports an empty level string, and module names are case-sensitive ("SNMP" is
// rejected).
TEST(ParseArgsTest, ParserErrorsPrintUsageAndEndWith255) {
  const struct {
    std::initializer_list<std::string> line;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"--config"}, "option --config needs a value"},
      {{"host", "-r"}, "option -r needs a value"},
      {{"--simulated-datadirs"}, "option --simulated-datadirs needs a value"},
      {{"--debug=yes"}, "option --debug takes no value"},
      {{"--freeze", "soon"}, "invalid value \"soon\" for option --freeze: invalid syntax"},
      {{"--freeze=99999999999999999999"},
       "invalid value \"99999999999999999999\" for option --freeze: value out of range"},
      {{"--log", "a=b=c"}, "invalid value \"a=b=c\" for option --log: invalid log spec: a=b=c"},
      {{"--log=info,SNMP=debug"},
       "invalid value \"info,SNMP=debug\" for option --log: invalid module: SNMP"},
      {{"--log", "loud"},
       "invalid value \"loud\" for option --log: Unknown Level String: 'loud', defaulting to "
       "NoLevel"},
      {{"--log", ""},
       "invalid value \"\" for option --log: Unknown Level String: '', defaulting to NoLevel"},
      {{"--log=info,"},
       "invalid value \"info,\" for option --log: Unknown Level String: '', defaulting to "
       "NoLevel"},
      {{"--log", "snmp="},
       "invalid value \"snmp=\" for option --log: Unknown Level String: '', defaulting to "
       "NoLevel"},
      {{"-h=yes"}, "option -h takes no value"},
  };
  for (const auto& c : cases) {
    Exit exit = Exited(c.line);
    EXPECT_EQ(exit.status, 255);
    EXPECT_THAT(exit.output, StartsWith("Usage: zendor [OPTIONS] [host...]\n"));
    EXPECT_THAT(exit.output, EndsWith(std::string("\nerror: ") + c.error + "\n"));
  }
}

// --help wins over an option before it and over an unknown option after it, and -h gives the same
// text.
TEST(ParseArgsTest, HelpAndVersionEndWith0) {
  Exit help = Exited({"-c", "main.yml", "--help", "--bogus"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, StartsWith("Usage: zendor [OPTIONS] [host...]\n"));
  EXPECT_THAT(help.output, testing::HasSubstr("-D, --optional-dir DIR"));
  EXPECT_EQ(Exited({"-h"}).output, help.output);

  Exit version = Exited({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "version.BuildVersion " + std::string(version::BuildVersion) + " [" +
                                std::string(version::BuildCommit) + "]\n");
}

// These lines parse cleanly but fail the checks made after parsing, so they give an Error instead
// of an Exit. Missing directories report the stat failure with its path.
TEST(ParseArgsTest, ChecksAfterParsingAreErrors) {
  const struct {
    std::initializer_list<std::string> line;
    const char* error;
  } cases[] = {
      {{"--simulated-datadirs", "/nonexistent/recordings"},
       "can't read simulated data from directory '/nonexistent/recordings': stat "
       "/nonexistent/recordings: no such file or directory"},
      {{"-d", "/nonexistent/config"},
       "can't read configuration directory '/nonexistent/config': stat /nonexistent/config: no "
       "such file or directory"},
      {{"--variation-defs", "vars.yml"},
       "--variation-defs requires at least one --simulated-datadirs"},
  };
  for (const auto& c : cases) {
    ParseOutcome outcome = ParseArgs(Line(c.line));
    ASSERT_TRUE(std::holds_alternative<kit::errors::Error>(outcome));
    EXPECT_EQ(std::get<kit::errors::Error>(outcome).Message(), c.error);
  }
}

TEST(ParseArgsOrExitTest, EndsTheProcessWithTheOutcomesStatus) {
  // The usage after an error goes to standard error, which EXPECT_EXIT matches.
  EXPECT_EXIT(ParseArgsOrExit(Line({"--nope"})), testing::ExitedWithCode(255),
              "Usage: zendor.*error: unknown option --nope");
  // The empty pattern matches any standard error, so only the status 0 is checked here.
  EXPECT_EXIT(ParseArgsOrExit(Line({"--version"})), testing::ExitedWithCode(0), "");
  // A check error is logged at fatal level, which ends the process with status 1 and leaves its
  // message on standard error.
  EXPECT_EXIT(ParseArgsOrExit(Line({"--variation-defs", "v.yml"})), testing::ExitedWithCode(1),
              "requires at least one --simulated-datadirs");
}

}  // namespace
}  // namespace zendor::cmd
