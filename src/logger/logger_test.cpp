/*
 * Checks the JSON line a Logger writes for each entry: members in a fixed order (level "l", bound
 * fields, the call's error, its pairs, time "t", message "m"), each key once, values encoded by
 * type, and absent parts left out. It also covers filtering by global, own and module levels,
 * formatting only when written, error reporting, the notice on a failed write and Fatal's exit.
 * Fixture tests log through logger_ into writer_, a CaptureWriter. TearDown restores the
 * process-wide levels and the error reporter, so no test's settings reach the next.
 */
#include "logger/logger.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "lib/kit/secret/secret.h"
#include "logger/module_table.h"
#include "logger/testing/capture_writer.h"

namespace zendor::logger {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// A type the logger knows only through its fmt formatter, which writes it with a leading dot;
// ValuesAreWrittenByType shows such a value becomes a JSON string.
struct Oid {
  std::string_view text;
};

// Counts how often a message argument is formatted.
struct Counted {
  // Points at a counter the formatter below raises on each call, so a test can tell whether the
  // argument was formatted at all.
  int* formatted;
};

}  // namespace
}  // namespace zendor::logger

// Declared at global scope, which encloses fmt, since a specialization of fmt::formatter cannot be
// declared inside zendor::logger.
template <>
struct fmt::formatter<zendor::logger::Oid> : fmt::formatter<std::string_view> {
  auto format(const zendor::logger::Oid& oid, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), ".{}", oid.text);
  }
};

template <>
struct fmt::formatter<zendor::logger::Counted> : fmt::formatter<std::string_view> {
  auto format(const zendor::logger::Counted& counted, fmt::format_context& ctx) const {
    ++*counted.formatted;
    return fmt::format_to(ctx.out(), "counted");
  }
};

namespace zendor::logger {
namespace {

class LoggerTest : public testing::Test {
 protected:
  // Puts back what tests change: global level info, the three modules disabled as the module table
  // starts, and no error reporter, so a reporter capturing a finished test's locals is never
  // called.
  void TearDown() override {
    SetGlobalLevel(Level::Info);
    for (auto module : {Module::Snmp, Module::Gnmi, Module::Influx}) {
      SetModuleLevel(module, Level::Disabled);
    }
    SetErrorReporter(nullptr);
  }

  // The JSON text that a pair with this value writes, checked to parse.
  template <class T>
  std::string Encoded(const T& value) {
    // Logs one info entry with an empty message, so no "m" follows, and the single pair "v"; for
    // 42 the entry is {"l":"info","v":42,"t":...} and the text between the head and ,"t": is 42.
    // Only() fails unless exactly one entry was written and parses it, which checks the value is
    // valid JSON.
    auto writer = std::make_shared<CaptureWriter>();
    Logger::New(writer).Info("", "v", value);
    writer->Only();
    const std::string entry = writer->Entries().at(0);
    const std::string_view head = R"({"l":"info","v":)";
    EXPECT_EQ(entry.substr(0, head.size()), head);
    return entry.substr(head.size(), entry.find(R"(,"t":)") - head.size());
  }

  std::shared_ptr<CaptureWriter> writer_ = std::make_shared<CaptureWriter>();
  Logger logger_ = Logger::New(writer_);
};

// Bound fields keep binding order between "l" and the call's error; a bound Dur is a number of
// microseconds (1500us gives 1500), while the same duration as a pair is text ("1.5ms"), and a
// bool pair is the string "true".
TEST_F(LoggerTest, MembersComeInFixedOrder) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  logger_.Context({"device", "r1"})
      .Dur("took_ms", 1500us)
      .Context({"address", "10.0.0.1"})
      .Error("x", kit::errors::New("boom"), "n", 5, "ok", true, "d", 1500us);

  auto entry = writer_->Only();
  EXPECT_EQ(Keys(entry), (std::vector<std::string>{"l", "device", "took_ms", "address", "error",
                                                   "n", "ok", "d", "t", "m"}));
  EXPECT_EQ(entry.dump(),
            ordered_json({{"l", "error"},
                          {"device", "r1"},
                          {"took_ms", 1500},
                          {"address", "10.0.0.1"},
                          {"error", "boom"},
                          {"n", 5},
                          {"ok", "true"},
                          {"d", "1.5ms"},
                          {"t", entry["t"]},
                          {"m", "x"}})
                .dump());
  ASSERT_TRUE(entry["t"].is_number_integer());
  // t is milliseconds since the epoch, no earlier than before; the minute of slack leaves room for
  // a slow run.
  EXPECT_GE(entry["t"].get<int64_t>(), before);
  EXPECT_LE(entry["t"].get<int64_t>(), before + 60'000);
}

TEST_F(LoggerTest, AbsentPartsAreLeftOut) {
  // An empty error drops "error", a key with no value drops that key, and an empty message drops
  // "m".
  logger_.Error("", kit::errors::Error(), "kept", 1, "dropped");
  logger_.Context({"a", "1", "trailing"}).Info("m");
  auto entries = writer_->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Keys(ordered_json::parse(entries[0])), (std::vector<std::string>{"l", "kept", "t"}));
  EXPECT_EQ(Keys(ordered_json::parse(entries[1])), (std::vector<std::string>{"l", "a", "t", "m"}));
}

// Copies share their bound fields; binding more must not reach the logger it
// came from or a sibling.
TEST_F(LoggerTest, BindingLeavesParentAndSiblingsAlone) {
  Logger device = logger_.Context({"device", "r1"});
  Logger first = device.Context({"a", "1"});
  Logger second = device.Dur("b", 2ms);
  // device is used after first and second were made from it, so its entry shows neither a nor b.
  device.Info("d");
  first.Info("f");
  second.Info("s");
  auto entries = writer_->Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(Keys(ordered_json::parse(entries[0])),
            (std::vector<std::string>{"l", "device", "t", "m"}));
  EXPECT_EQ(Keys(ordered_json::parse(entries[1])),
            (std::vector<std::string>{"l", "device", "a", "t", "m"}));
  EXPECT_EQ(Keys(ordered_json::parse(entries[2])),
            (std::vector<std::string>{"l", "device", "b", "t", "m"}));
}

// A key written again keeps its last value: binding again replaces, a call's
// pairs win over the bound fields, the call's error and the level, and the
// entry's time and message win over all.
TEST_F(LoggerTest, EachKeyAppearsOncePerEntry) {
  // Binding company_id again drops the old member and appends the new one, so the bound order
  // becomes device, error, company_id, as the first row of want shows.
  Logger bound = logger_.Context({"company_id", "7", "device", "r1", "error", "bound"})
                     .Context({"company_id", "8"});
  bound.Info("rebound");
  // A pair with a bound key removes the bound member and is written among the pairs: device moves
  // after company_id with r2.
  bound.Info("pair hides bound", "device", "r2");
  // The pair named error replaces both the bound error and the call's error boom, and is written
  // after the bound fields.
  bound.Error("the call's pair wins", kit::errors::New("boom"), "error", "pair");
  bound.Warn("pair named error", "error", "pair");
  bound.Info("repeated pair", "n", 1, "n", 2);
  bound.Error("no error", kit::errors::Error(), "error", "pair");
  // The value is escaped, so its quotes cannot open a second device member; written_keys reads the
  // raw text and would show one.
  bound.Info("quoted", "device", "r\",\"device\":\"4}");
  // Pairs named t and m lose to the entry's own time and message, but a pair named l replaces the
  // level and moves it after the bound fields, so row eight starts with device.
  bound.Info("entry's own keys", "t", 1, "m", "x", "l", "mine");
  // With an empty message the pair m is kept and written before t.
  bound.Info("", "m", "kept");
  const struct {
    std::vector<std::string> keys;
    std::vector<std::string> values;
  } want[] = {
      {{"l", "device", "error", "company_id", "t", "m"}, {"r1", "bound", "8"}},
      {{"l", "error", "company_id", "device", "t", "m"}, {"bound", "8", "r2"}},
      {{"l", "device", "company_id", "error", "t", "m"}, {"r1", "8", "pair"}},
      {{"l", "device", "company_id", "error", "t", "m"}, {"r1", "8", "pair"}},
      {{"l", "device", "error", "company_id", "n", "t", "m"}, {"r1", "bound", "8", "2"}},
      {{"l", "device", "company_id", "error", "t", "m"}, {"r1", "8", "pair"}},
      {{"l", "error", "company_id", "device", "t", "m"}, {"bound", "8", "r\",\"device\":\"4}"}},
      {{"device", "error", "company_id", "l", "t", "m"}, {"bound", "8", "mine"}},
      {{"l", "device", "error", "company_id", "m", "t"}, {"r1", "bound", "8"}},
  };
  // Every key as written, repeats included (a parsed object keeps one).
  auto written_keys = [](const std::string& text) {
    std::vector<std::string> keys;
    // The parse callback sees every key event, repeats included; depth 1 keeps only the object's
    // own members.
    auto collect = [&](int depth, ordered_json::parse_event_t event, ordered_json& key) {
      if (depth == 1 && event == ordered_json::parse_event_t::key) keys.push_back(key);
      return true;
    };
    const ordered_json parsed = ordered_json::parse(text, collect);
    EXPECT_TRUE(parsed.is_object());
    return keys;
  };
  auto entries = writer_->Entries();
  ASSERT_EQ(entries.size(), std::size(want));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto entry = ordered_json::parse(entries[i]);
    EXPECT_EQ(written_keys(entries[i]), want[i].keys) << entries[i];
    std::vector<std::string> values;
    // Skips the first key and the last two (t and m): for row eight that reads error, company_id
    // and l, giving bound, 8 and mine.
    for (std::size_t k = 1; k + 2 < want[i].keys.size(); ++k) {
      const auto& value = entry[want[i].keys[k]];
      values.push_back(value.is_string() ? value.get<std::string>() : value.dump());
    }
    EXPECT_EQ(values, want[i].values) << entries[i];
  }
}

TEST_F(LoggerTest, ValuesAreWrittenByType) {
  EXPECT_EQ(Encoded("text"), R"("text")");
  EXPECT_EQ(Encoded(std::string("q\"\\\n\t\x01")), R"("q\"\\\n\t\u0001")");
  EXPECT_EQ(Encoded(std::string("bad\xff\xc0\x80" "end \xc3\xa9")),
            R"("bad\ufffd\ufffd\ufffdend )" "\xc3\xa9\"");
  EXPECT_EQ(Encoded(0.1), "0.1");
  EXPECT_EQ(Encoded(1e21), "1e+21");
  EXPECT_EQ(Encoded(1e-7), "1e-7");
  EXPECT_EQ(Encoded(123456.5), "123456.5");
  EXPECT_EQ(Encoded(std::nan("")), R"("NaN")");
  EXPECT_EQ(Encoded(std::numeric_limits<double>::infinity()), R"("+Inf")");
  EXPECT_EQ(Encoded(-std::numeric_limits<double>::infinity()), R"("-Inf")");
  EXPECT_EQ(Encoded(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(Encoded(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Encoded(uint32_t{42}), "42");
  EXPECT_EQ(Encoded(false), R"("false")");
  EXPECT_EQ(Encoded(90s), R"("1m30s")");
  EXPECT_EQ(Encoded(250us), R"("250µs")");
  EXPECT_EQ(Encoded(kit::errors::New("broken")), R"("broken")");
  EXPECT_EQ(Encoded(kit::errors::Error()), R"("<nil>")");
  EXPECT_EQ(Encoded(nullptr), R"("<nil>")");
  EXPECT_EQ(Encoded(kit::secret::Secret("public")), R"("********")");
  EXPECT_EQ(Encoded(Oid{"1.3.6"}), R"(".1.3.6")");
}

TEST_F(LoggerTest, BoundDurationsAreMicroseconds) {
  // A bound duration is microseconds as a JSON number, with a fraction when needed: 1234567ns is
  // 1234.567.
  logger_.Dur("a", 2ms).Dur("b", 1234567ns).Info("x");
  auto entry = writer_->Only();
  EXPECT_EQ(entry["a"].dump(), "2000");
  EXPECT_EQ(entry["b"].dump(), "1234.567");
}

// Start-up applies a log specification as: global level, "influx" at the
// global level, then every module the log specification names.
struct LevelCase {
  std::string name;
  Level global;
  std::vector<std::pair<Module, Level>> named;
  std::optional<Module> module;  // none: a logger with own level debug
  // The level the entry is logged at; Panic goes through Error below.
  Level entry;
  bool written;
};

TEST_F(LoggerTest, EntriesPassGlobalAndOwnLevel) {
  const std::vector<LevelCase> cases = {
      {"info passes at info", Level::Info, {}, {}, Level::Info, true},
      {"debug filtered at info", Level::Info, {}, {}, Level::Debug, false},
      {"own debug never writes trace", Level::Trace, {}, {}, Level::Trace, false},
      {"global disabled silences", Level::Disabled, {}, {}, Level::Error, false},
      {"unnamed module is silent", Level::Trace, {}, Module::Snmp, Level::Error, false},
      {"module below global is held back", Level::Info, {{Module::Snmp, Level::Debug}},
       Module::Snmp, Level::Debug, false},
      {"module at global writes", Level::Info, {{Module::Snmp, Level::Debug}}, Module::Snmp,
       Level::Info, true},
      {"module and global both debug", Level::Debug, {{Module::Snmp, Level::Debug}},
       Module::Snmp, Level::Debug, true},
      {"module above global", Level::Debug, {{Module::Gnmi, Level::Warn}}, Module::Gnmi,
       Level::Info, false},
      {"influx follows global", Level::Debug, {}, Module::Influx, Level::Debug, true},
      {"influx follows global up", Level::Warn, {}, Module::Influx, Level::Info, false},
      {"influx named", Level::Debug, {{Module::Influx, Level::Error}}, Module::Influx,
       Level::Warn, false},
      {"module disabled", Level::Info, {{Module::Snmp, Level::Disabled}}, Module::Snmp,
       Level::Panic, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetGlobalLevel(c.global);
    // Every case starts with snmp and gnmi disabled, so a module named by an earlier case does not
    // carry over.
    for (auto module : {Module::Snmp, Module::Gnmi}) SetModuleLevel(module, Level::Disabled);
    // Influx follows the global level as at start-up; a named level applied next may override it.
    SetModuleLevel(Module::Influx, c.global);
    for (const auto& [module, level] : c.named) SetModuleLevel(module, level);

    auto writer = std::make_shared<CaptureWriter>();
    auto logger = Logger::New(writer).Level(Level::Debug);
    // A module logger takes its level from the module table when Module is called, so the table is
    // set first. An entry is written only at or above both that level and the global one: snmp at
    // debug under global info holds debug back.
    if (c.module) logger = Logger::New(writer).Module(*c.module);
    switch (c.entry) {
      case Level::Trace: logger.Trace("x"); break;
      case Level::Debug: logger.Debug("x"); break;
      case Level::Info: logger.Info("x"); break;
      case Level::Warn: logger.Warn("x"); break;
      // Error and Panic both log through Error with an empty error; the Panic case relies on its
      // disabled module to write nothing.
      default: logger.Error("x", {}); break;
    }
    EXPECT_EQ(writer->Entries().size(), c.written ? 1u : 0u);
  }
}

// Module reads the module level once: snmp set to info then keeps writing after the table turns it
// off, and its entries carry "module":"snmp" after "l".
TEST_F(LoggerTest, ModuleLoggerBindsNameAndKeepsLevelOfItsMaking) {
  SetModuleLevel(Module::Snmp, Level::Info);
  auto snmp = logger_.Module(Module::Snmp);
  SetModuleLevel(Module::Snmp, Level::Disabled);
  snmp.Info("polled");
  auto entry = writer_->Only();
  EXPECT_EQ(Keys(entry), (std::vector<std::string>{"l", "module", "t", "m"}));
  EXPECT_EQ(entry["module"], "snmp");
}

TEST_F(LoggerTest, FormattedMessagesAreBuiltOnlyWhenWritten) {
  int formatted = 0;
  // Neither entry is written here, and the counter staying 0 shows their arguments were never
  // formatted; Infof formats once.
  logger_.Debugf("value {}", Counted{&formatted});
  logger_.Tracef("value {}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  logger_.Infof("value {} of {}", Counted{&formatted}, 3);
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(writer_->Only()["m"], "value counted of 3");
}

TEST_F(LoggerTest, CaptureErrorLogsAndReportsWithTags) {
  std::vector<std::pair<kit::errors::Error, Tags>> reports;
  SetErrorReporter([&](const kit::errors::Error& err, const Tags& tags) {
    reports.emplace_back(err, tags);
  });
  const auto err = kit::errors::New("lost");
  logger_.CaptureError("sending", err, "device", "r1", "n", 5, "wait", 1500ms, "ratio", 1e-5);

  EXPECT_EQ(writer_->Only()["error"], "lost");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, err);
  EXPECT_EQ(reports[0].second,
            (Tags{{"device", "r1"}, {"n", "5"}, {"wait", "1.5s"}, {"ratio", "1e-05"}}));
}

TEST_F(LoggerTest, FailedWriteIsNoticedOnStandardError) {
  struct Broken : Writer {
    kit::errors::Error Write(std::string_view) override { return kit::errors::New("disk gone"); }
  };
  testing::internal::CaptureStderr();
  Logger::New(std::make_shared<Broken>()).Info("lost");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "logger: could not write entry: disk gone\n");
}

// Fatal writes its entry and exits with status 1; a gnmi logger whose module is disabled writes
// nothing (the empty-match pattern) yet still exits with 1.
TEST(LoggerDeathTest, FatalExitsWithOneEvenWhenSuppressed) {
  auto stderr_logger = Logger::New(StderrWriter());
  EXPECT_EXIT(stderr_logger.Fatal("giving up", kit::errors::New("no config"), "path", "/x"),
              testing::ExitedWithCode(1),
              "^\\{\"l\":\"fatal\",\"error\":\"no config\",\"path\":\"/x\",\"t\":[0-9]+,"
              "\"m\":\"giving up\"\\}\n$");
  EXPECT_EXIT(stderr_logger.Module(Module::Gnmi).Fatal("silent", {}),
              testing::ExitedWithCode(1), "^$");
}

}  // namespace
}  // namespace zendor::logger
