/*
 * Tests three parts of the recordings code: Parsegnmirec, the TypedValue JSON conversions in both
 * directions, and LoadGnmirecs. A recording is a text file of header lines (subscription-path,
 * optional device) followed by JSON objects, each parsed into one SubscribeResponse. The loader
 * walks directories for .gnmirec files, groups parsed responses by device and path, and logs files
 * it cannot load instead of failing. Cases check both results and exact error texts.
 */
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "gnmi/gnmi.pb.h"
#include "gnmi/gnmirec/loader.h"
#include "gnmi/gnmirec/parse.h"
#include "gnmi/gnmirec/typed_value.h"
#include "logger/testing/capture_writer.h"

namespace zendor::gnmi::gnmirec {
namespace {

using ::testing::HasSubstr;

// Covers a comment line, both headers, string and number timestamps, an extra "duplicates" field,
// the capitalised "Path" and "UPDATE" keys, delete and atomic, and an unclosed trailing line that
// must be dropped.
constexpr std::string_view kCounters = R"(# recorded by hand
subscription-path: interfaces/interface/state/counters
device: r1
{
  "update": {
    "timestamp": "1700000000000000001",
    "prefix": {"elem": [{"name": "interfaces"}, {"name": "interface", "key": {"name": "eth0"}}]},
    "update": [
      {"path": {"elem": [{"name": "in-octets"}]}, "val": {"uintVal": "5"}, "duplicates": 2},
      {"path": {"elem": [{"name": "descr"}]}, "val": {"jsonVal": "\"up\""}},
      {"Path": {"elem": [{"name": "cfg"}]}, "val": {"jsonVal": "{\"a\": 1}"}}
    ]
  }
}
{
  "UPDATE": {
    "timestamp": 1700000000000000001,
    "update": [{"path": {"elem": [{"name": "mtu"}]}, "val": {"jsonVal": "5"}}],
    "delete": [{"elem": [{"name": "gone"}]}],
    "atomic": true
  }
}
trailing text without a closing brace
)";

TEST(ParsegnmirecTest, ReadsHeadersAndResponsesInOrder) {
  // The device header "r1" is what DeviceName reports, not the name passed here.
  auto recording = Parsegnmirec(kCounters, "file-name");
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->SubscriptionPath, "interfaces/interface/state/counters");
  EXPECT_EQ(recording->DeviceName, "r1");
  ASSERT_EQ(recording->Subs.size(), 2u);
  const ::gnmi::Notification& first = recording->Subs[0]->update();
  const ::gnmi::Notification& second = recording->Subs[1]->update();
  EXPECT_EQ(first.timestamp(), 1700000000000000001);
  // The second object's numeric timestamp parses to the same value as the first object's string.
  EXPECT_EQ(second.timestamp(), first.timestamp());
  EXPECT_EQ(first.prefix().elem(1).key().at("name"), "eth0");
  ASSERT_EQ(first.update_size(), 3);
  EXPECT_EQ(first.update(0).val().uint_val(), 5u);
  // Embedded JSON keeps its kind, to be converted as a live value is.
  EXPECT_EQ(first.update(1).val().json_val(), "\"up\"");
  // The key "Path" is read like "path".
  EXPECT_EQ(first.update(2).path().elem(0).name(), "cfg");
  EXPECT_EQ(first.update(2).val().json_val(), "{\"a\": 1}");
  EXPECT_EQ(second.update(0).val().json_val(), "5");
  EXPECT_EQ(second.delete_(0).elem(0).name(), "gone");
  EXPECT_TRUE(second.atomic());
}

TEST(ParsegnmirecTest, Failures) {
  struct Case {
    std::string name;
    std::string contents;
    // An empty error means the case must parse and yield no responses.
    std::string error;  // empty: parses with no responses
  };
  // 64 KiB of spaces; as the last case shows, a line this long ends the scan, so objects after it
  // are never read.
  std::string long_line(64 * 1024, ' ');
  std::vector<Case> cases = {
      {"no path", "device: r1\n{\"update\": {}}\n}\n", "failed to parse recorded client output: "
                                                       "subscription-path is empty"},
      {"brace and comma", "subscription-path: a\n{\n\"update\": {}\n},\n{\n\"update\": {}\n}\n",
       "failed to decode recorded client output: "},
      {"no notification", "subscription-path: a\n{\n\"update\": null\n}\n",
       "recorded client output has no update in subscription path a"},
      {"bad value", "subscription-path: a\n{\"update\": {\"update\": [{\"val\": {\"x\": 1}}]}\n}\n",
       "failed to decode recorded client output: unknown TypedValue type in JSON: {\"x\":1}"},
      {"bad timestamp", "subscription-path: a\n{\"update\": {\"timestamp\": \"-1\"}\n}\n",
       "failed to parse timestamp string \"-1\" as uint64: strconv.ParseUint: parsing \"-1\": "
       "invalid syntax"},
      {"no objects", "subscription-path: a\n", ""},
      {"a long line ends the scan",
       "subscription-path: a\n" + long_line + "\n{\"update\": {}\n}\n", ""},
  };
  for (const Case& c : cases) {
    auto recording = Parsegnmirec(c.contents, "d");
    if (c.error.empty()) {
      ASSERT_TRUE(recording) << c.name << ": " << recording.error();
      EXPECT_TRUE(recording->Subs.empty()) << c.name;
    } else {
      ASSERT_FALSE(recording) << c.name;
      EXPECT_THAT(recording.error().Message(), HasSubstr(c.error)) << c.name;
    }
  }
  // Objects before an over-long line still load.
  auto cut = Parsegnmirec("subscription-path: a\n{\"update\": {}\n}\n" + long_line + "x\n{\"update\": {}\n}\n", "d");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->Subs.size(), 1u);
}

TEST(TypedValueTest, Unmarshal) {
  struct Case {
    std::string json;
    TypedValue want;  // a GnmiTypedValue is compared by its text form
    std::string error;
  };
  // Builds a value left in gNMI form from protobuf text format, for kinds the decoder keeps rather
  // than converts.
  auto kept = [](std::string text) {
    auto value = std::make_shared<::gnmi::TypedValue>();
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, value.get())) << text;
    return TypedValue{GnmiTypedValue(value)};
  };
  // Numbers are accepted as JSON strings or numbers, within range: uintVal takes the maximum
  // uint64, floatVal rejects 1e300, and a leaf list may hold null elements.
  std::vector<Case> cases = {
      {R"({"stringVal": "x"})", {std::string("x")}, ""},
      {R"({"asciiVal": "plain"})", kept(R"(ascii_val: "plain")"), ""},
      {R"({"asciiVal": 1})", {}, "failed to unmarshal stringVal: json: cannot unmarshal number"},
      {R"({"intVal": "-5"})", {std::int64_t{-5}}, ""},
      {R"({"intVal": -5})", {std::int64_t{-5}}, ""},
      {R"({"intVal": 1.5})", {}, "failed to unmarshal intVal: "},
      {R"({"uintVal": "-5"})", {},
       R"(failed to parse uintVal string "-5" as uint64: strconv.ParseUint: parsing "-5": invalid syntax)"},
      {R"({"uintVal": 18446744073709551615})", {std::uint64_t{18446744073709551615u}}, ""},
      {R"({"boolVal": "T"})", {true}, ""},
      {R"({"boolVal": false})", {false}, ""},
      {R"({"boolVal": "yes"})", {}, R"(failed to parse boolVal string "yes" as bool: )"},
      {R"({"bytesVal": "aGk="})", {Bytes{"hi"}}, ""},
      {R"({"protoBytes": "a"})", {}, "failed to unmarshal protoBytes: illegal base64"},
      {R"({"floatVal": "0.1"})", {0.1f}, ""},
      {R"({"floatVal": 1e300})", {}, "failed to unmarshal floatVal: "},
      {R"({"doubleVal": 2.5})", {2.5}, ""},
      {R"({"doubleVal": "x"})", {}, R"(failed to parse doubleVal string "x" as float64: )"},
      {R"({"decimalVal": {"digits": "12345", "precision": 2}})",
       kept("decimal_val {digits: 12345 precision: 2}"), ""},
      {R"({"decimalVal": {"digits": "", "precision": 2}})", kept("decimal_val {precision: 2}"), ""},
      {R"({"decimalVal": {"digits": 12345, "precision": 2}})", {}, "failed to unmarshal decimalVal: "},
      {R"({"decimalVal": {"digits": "1x"}})", {}, R"(failed to parse decimalVal digits "1x" as int64: )"},
      {R"({"leaflistVal": {"element": [{"intVal": 1}, {"stringVal": "a"}, null]}})",
       {TypedValueList{{std::int64_t{1}}, {std::string("a")}, {}}}, ""},
      {R"({"leaflistVal": {"element": [{"no": 1}]}})", {}, "failed to unmarshal leaflistVal: unknown TypedValue"},
      {R"({"anyVal": {"b": [1, 2]}})", {RawJSON{R"({"b":[1,2]})"}}, ""},
      {R"({"jsonVal": "{\"a\": 1}"})", kept(R"(json_val: "{\"a\": 1}")"), ""},
      {R"({"jsonIetfVal": "[5, \"x\", null]"})", kept(R"(json_ietf_val: "[5, \"x\", null]")"), ""},
      {R"({"jsonVal": 5})", {}, "failed to unmarshal jsonVal as string: "},
      {R"({"jsonVal": "{"})", {}, R"(failed to unmarshal jsonVal "{" as JSON: )"},
      {R"({"other": 1})", {}, R"(unknown TypedValue type in JSON: {"other":1})"},
      {R"([1])", {}, "failed to unmarshal TypedValue: "},
  };
  for (const Case& c : cases) {
    auto value = UnmarshalTypedValue(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(value) << c.json << ": " << value.error();
      // A GnmiTypedValue holds a pointer, so it is compared through its ShortDebugString; every
      // other kind is compared by value.
      if (auto* want = std::get_if<GnmiTypedValue>(&c.want.V)) {
        auto* got = std::get_if<GnmiTypedValue>(&value->V);
        ASSERT_TRUE(got != nullptr) << c.json;
        EXPECT_EQ((*got)->ShortDebugString(), (*want)->ShortDebugString()) << c.json;
      } else {
        EXPECT_EQ(*value, c.want) << c.json;
      }
    } else {
      ASSERT_FALSE(value) << c.json;
      EXPECT_THAT(value.error().Message(), HasSubstr(c.error)) << c.json;
    }
  }
}

TEST(TypedValueTest, MarshalAndRoundTrip) {
  auto gnmi_value = std::make_shared<::gnmi::TypedValue>();
  gnmi_value->set_json_val("{}");
  auto decimal = std::make_shared<::gnmi::TypedValue>();
  decimal->ParseFromString(std::string("\x3a\x02\x08\x01", 4));  // decimal_val {digits: 1}
  struct Case {
    TypedValue value;
    std::string want;
  };
  // Integers and floats are written as JSON strings, so {uint64 5} becomes "uintVal":"5"; the
  // empty value becomes null.
  std::vector<Case> cases = {
      {{}, "null"},
      {{std::string("a")}, R"({"stringVal":"a"})"},
      {{std::int64_t{-5}}, R"({"intVal":"-5"})"},
      {{std::uint64_t{5}}, R"({"uintVal":"5"})"},
      {{true}, R"({"boolVal":"true"})"},
      {{0.1f}, R"({"floatVal":"0.1"})"},
      {{1e21}, R"({"doubleVal":"1000000000000000000000"})"},
      {{Bytes{"hi"}}, R"({"bytesVal":"hi"})"},
      {{RawJSON{"[1]"}}, R"({"anyVal":[1]})"},
      {{TypedValueList{{std::int64_t{1}}, {0.5}}},
       R"({"leaflistVal":{"element":[{"intVal":"1"},{"doubleVal":"0.5"}]}})"},
      {{GnmiTypedValue(gnmi_value)}, R"({"jsonVal":"e30="})"},
  };
  for (const Case& c : cases) {
    auto text = MarshalTypedValue(c.value);
    ASSERT_TRUE(text) << c.want << ": " << text.error();
    EXPECT_EQ(*text, c.want);
    // Only values whose written form reads back to the same value are round-tripped: bytes, raw
    // JSON, gNMI values and the empty value are skipped.
    bool survives = !std::holds_alternative<Bytes>(c.value.V) &&
                    !std::holds_alternative<RawJSON>(c.value.V) &&
                    !std::holds_alternative<GnmiTypedValue>(c.value.V) &&
                    !std::holds_alternative<std::monostate>(c.value.V);
    if (survives) {
      EXPECT_EQ(UnmarshalTypedValue(*text).value(), c.value) << c.want;
    }
  }
  // A gNMI value holding a decimal is refused when written.
  EXPECT_EQ(MarshalTypedValue({GnmiTypedValue(decimal)}).error().Message(),
            "unsupported gnmi.TypedValue type: *gnmi.TypedValue_DecimalVal");
}

class LoadGnmirecsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name includes the process id, so parallel test processes do not share files.
    dir = std::filesystem::temp_directory_path() /
          ("gnmirec_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void Write(const std::string& name, std::string_view contents) {
    // The temporary stream is flushed and closed at the end of the statement, before the loader
    // reads the file.
    std::ofstream(dir / name) << contents;
  }
  std::filesystem::path dir;
};

TEST_F(LoadGnmirecsTest, LoadsGoodFilesAndLogsTheRest) {
  // Found in a subdirectory; its device comes from its header.
  Write("sub/any-name.gnmirec", kCounters);
  // Without a device header, the device is named after the file: "plain".
  Write("plain.gnmirec", "subscription-path: /system\n{\"update\": {}\n}\n");
  // Parses to no responses, which the loader logs as zero-length.
  Write("empty.gnmirec", "subscription-path: a\n");
  // Has no subscription-path, so it fails to parse and is logged as not loaded.
  Write("broken.gnmirec", "{\n}\n");
  // Not read, because its name does not end in .gnmirec.
  Write("ignored.gnmirec.txt", "not read");
  auto writer = std::make_shared<logger::CaptureWriter>();
  auto data = LoadGnmirecs({dir.string()}, logger::Logger::New(writer));
  ASSERT_TRUE(data) << data.error();
  std::map<std::string, std::vector<std::string>> seen;
  EXPECT_FALSE(data->Traverse([&](const std::string& device, const PathResponses& paths) {
    for (const auto& [path, responses] : paths) {
      seen[device].push_back(path + "#" + std::to_string(responses.size()));
    }
    return kit::errors::Error();
  }));
  // Only the two files that yielded responses appear, each with its response count.
  EXPECT_EQ(seen, (std::map<std::string, std::vector<std::string>>{
                      {"r1", {"interfaces/interface/state/counters#2"}},
                      {"plain", {"/system#1"}}}));
  std::string log;
  for (const auto& entry : writer->Entries()) log += entry;
  EXPECT_THAT(log, HasSubstr("zero-length gnmirec, probably didn't json-unmarshal correctly"));
  EXPECT_THAT(log, HasSubstr("could not load gnmirec"));
  // The summary counts 4 files, though only two of them produced data.
  EXPECT_THAT(log, HasSubstr("loaded 4 gnmirecs, total duration: "));

  // Traverse stops at the first error and wraps it with the device name; the device reached first
  // may vary, hence the regex.
  auto err = data->Traverse([](const std::string&, const PathResponses&) {
    return kit::errors::New("stop");
  });
  EXPECT_THAT(err.Message(), testing::MatchesRegex("could not traverse (plain|r1): stop"));
  // A missing directory fails the whole load instead of being logged.
  auto missing = LoadGnmirecs({(dir / "missing").string()}, logger::Logger());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), HasSubstr("failed to access"));
}

}  // namespace
}  // namespace zendor::gnmi::gnmirec
