/*
 * Drives State with hand-built notifications and checks what Select gives back, both as script
 * text and as publication numbers. The Notification helper joins a prefix with per-update paths.
 * An empty TypedValue leaves the value unset. The tests cover tree building, the publication rules
 * of sampling and change-only streams, the plain form of each value kind with its one-time
 * warning, and the stale-then-prune cycle of a failed stream of changes.
 */
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "gnmi/gnmi.pb.h"
#include "gnmi/inspect.h"
#include "gnmi/state.h"
#include "gnmi/tree/testing/script_text.h"
#include "kit/metrics/manager.h"
#include "lib/gnmi/path.h"
#include "logger/global_level.h"
#include "logger/testing/capture_writer.h"

// Decimal values are recorded by some targets although deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zendor::gnmi {
namespace {

::gnmi::SubscribeResponse Notification(std::string_view prefix,
                                       std::vector<std::pair<std::string, ::gnmi::TypedValue>> updates) {
  ::gnmi::SubscribeResponse response;
  ::gnmi::Notification& notification = *response.mutable_update();
  // ParsePath gives a falsy result on success, so any parse failure fails the test.
  EXPECT_FALSE(gnmilib::ParsePath(prefix, *notification.mutable_prefix()));
  for (auto& [path, value] : updates) {
    ::gnmi::Update& update = *notification.add_update();
    EXPECT_FALSE(gnmilib::ParsePath(path, *update.mutable_path()));
    // An unset value is left out of the update, which is how "no-value" reaches the has_val check.
    if (value.value_case() != ::gnmi::TypedValue::VALUE_NOT_SET) *update.mutable_val() = value;
  }
  return response;
}

::gnmi::TypedValue Uint(std::uint64_t v) {
  ::gnmi::TypedValue value;
  value.set_uint_val(v);
  return value;
}

std::string SelectText(const State& state, std::string_view path, bool collection_time = false) {
  tree::ScriptText out;
  state.Select(path, collection_time, out);
  return out.Text();
}

class StateTest : public ::testing::Test {
 protected:
  std::shared_ptr<kit::metrics::Manager> manager = kit::metrics::NewManager();
  std::shared_ptr<metrics::GnmiDeviceMetrics> set =
      metrics::NewGnmiDeviceMetrics(*manager, {{"address", "a"}, {"device", "d"}, {"device_id", "1"},
                                               {"bundle_version", "v"}})
          .value();
  std::shared_ptr<logger::CaptureWriter> log = std::make_shared<logger::CaptureWriter>();
  State state{set, logger::Logger::New(log)};
};

TEST_F(StateTest, NotificationsBuildTheTree) {
  ::gnmi::TypedValue decimal;
  decimal.mutable_decimal_val()->set_digits(5);
  ::gnmi::TypedValue list;
  list.mutable_leaflist_val()->add_element()->set_string_val("x");
  list.mutable_leaflist_val()->add_element()->set_int_val(-2);
  state.Update(Notification("interfaces/interface[name=eth0]",
                            {{"state/counters/in-octets", Uint(5)}, {"state/ratio", decimal}}),
               "sub");
  state.Update(Notification("", {{"interfaces/interface[name=eth1]/state/counters/in-octets", Uint(7)},
                                 {"tags", list},
                                 {"no-value", {}}}),
               "sub");
  ::gnmi::SubscribeResponse sync;
  sync.set_sync_response(true);
  state.Update(sync, "sub");

  // The sync response is not counted. The two notifications carry five update paths, including the
  // skipped "no-value".
  EXPECT_EQ(set->GnmiUpdatesReceived.Value(), 2);
  EXPECT_EQ(set->GnmiPathsReceived.Value(), 5);
  EXPECT_EQ(SelectText(state, "/interfaces/interface[name=eth0]/state/counters/in-octets"), "5u");
  // The doubled and trailing slashes are ignored. Omitting the key selects both interface entries,
  // in the order eth0 then eth1.
  EXPECT_EQ(SelectText(state, "interfaces//interface/state/counters/in-octets/"), "[5u,7u]");
  EXPECT_EQ(SelectText(state, "interfaces/interface[name=eth0]/state/ratio"), "5f");
  EXPECT_EQ(SelectText(state, "tags"), "[\"x\",-2]");
  EXPECT_EQ(SelectText(state, "no-value"), "None");
  // The slash inside the key splits the part, which then fails to parse and reads as None.
  EXPECT_EQ(SelectText(state, "interfaces/interface[name=a/b]"), "None");
  EXPECT_EQ(SelectText(state, "/"),
            "{\"interfaces\":{\"interface\":[{\"state\":{\"counters\":{\"in-octets\":5u},"
            "\"ratio\":5f},\"name\":\"eth0\"},{\"state\":{\"counters\":{\"in-octets\":7u}},"
            "\"name\":\"eth1\"}]},\"tags\":[\"x\",-2]}");
  // Only the start of the collection time is checked, so the actual clock reading does not matter.
  EXPECT_NE(SelectText(state, "tags", true).find("struct(value=[\"x\",-2],collection_time=\"20"),
            std::string::npos);

  InspectBuilder inspect;
  state.Select("", true, inspect);
  // InspectBuilder writes null for each leaf when collection_time is set, and keeps the shape of
  // the tree.
  EXPECT_EQ(inspect.Result().dump(),
            R"({"interfaces":{"interface":[{"state":{"counters":{"in-octets":null},"ratio":null},"name":"eth0"},)"
            R"({"state":{"counters":{"in-octets":null}},"name":"eth1"}]},"tags":null})");
}

// Every notification of a sampling stream is the next publication; the
// values of a stream of changes only stay current until replaced.
TEST_F(StateTest, SelectGivesTheNewestPublicationItRead) {
  auto published = [&](std::string_view path) {
    tree::ScriptText out;
    return state.Select(path, false, out);
  };
  // With nothing written, every selection gives 0.
  EXPECT_EQ(published(""), 0u);
  state.Update(Notification("", {{"a", Uint(1)}, {"b", Uint(1)}}), "sampled");
  ::gnmi::SubscribeResponse sync;
  sync.set_sync_response(true);
  state.Update(sync, "sampled");
  // The first notification is publication 1 and the sync does not count, so this one is 2. The
  // whole tree gives its highest value, 2, and b keeps 1.
  state.Update(Notification("", {{"a", Uint(2)}}), "sampled");
  EXPECT_EQ(published("a"), 2u);
  EXPECT_EQ(published("b"), 1u);
  EXPECT_EQ(published("/"), 2u);
  EXPECT_EQ(published("missing"), 0u);

  state.SendsOnlyChanges("changes", true);
  state.Update(Notification("", {{"c", Uint(3)}}), "changes");
  // A change-only value is kStanding. Because the root also gives kStanding, kStanding ranks above
  // numbered publications.
  EXPECT_EQ(published("c"), tree::kStanding);
  EXPECT_EQ(published(""), tree::kStanding);
  EXPECT_EQ(published("a"), 2u);
  state.SendsOnlyChanges("changes", false);
  state.Update(Notification("", {{"c", Uint(4)}}), "changes");
  // Once switched back to sampling, the stream continues the shared counter from 2 to 3.
  EXPECT_EQ(published("c"), 3u);
}

::gnmi::TypedValue Parsed(std::string text) {
  ::gnmi::TypedValue value;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &value)) << text;
  return value;
}

// Each kind a target may send, as the one conversion gives it.
TEST_F(StateTest, EveryKindHasItsPlainForm) {
  struct Case {
    std::string value;  // text form of a gnmi.TypedValue
    std::string want;   // script text; empty: None, with a warning
  };
  const std::vector<Case> cases = {
      {R"(string_val: "up")", R"("up")"},
      {R"(ascii_val: "plain")", R"("plain")"},
      {"int_val: -3", "-3"},
      {"uint_val: 18446744073709551615", "18446744073709551615u"},
      {"bool_val: true", "True"},
      {R"(bytes_val: "hi")", R"(b"hi")"},
      {"float_val: 0.1", "0.1f"},
      {"double_val: 1e308", "1e+308f"},
      {"decimal_val {digits: 12345 precision: 2}", "123.45f"},
      {"decimal_val {digits: -5}", "-5f"},
      {R"(json_val: "42")", "42f"},
      {R"(json_ietf_val: "-1.5")", "-1.5f"},
      {R"(json_ietf_val: "\"UP\"")", R"("UP")"},
      {R"(json_val: "false")", "False"},
      {R"(leaflist_val {element {ascii_val: "a"} element {json_val: "2"}})", R"(["a",2f])"},
      {R"(json_ietf_val: "{\"a\": 1}")", ""},
      {R"(json_val: "[1]")", ""},
      {R"(json_val: "null")", ""},
      {R"(json_val: "{")", ""},
      {R"(leaflist_val {element {json_val: "{}"}})", ""},
      {R"(any_val {type_url: "x"})", ""},
      {R"(proto_bytes: "x")", ""},
  };
  std::vector<std::pair<std::string, ::gnmi::TypedValue>> updates;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    updates.emplace_back("v" + std::to_string(i), Parsed(cases[i].value));
  }
  // The same updates are sent twice to show that a path without a plain form warns only once.
  state.Update(Notification("kinds", updates), "sub");
  state.Update(Notification("kinds", updates), "sub");
  std::size_t left_out = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string path = "kinds/v" + std::to_string(i);
    EXPECT_EQ(SelectText(state, path), c.want.empty() ? "None" : c.want) << c.value;
    if (!c.want.empty()) continue;
    ++left_out;
    std::size_t warnings = 0;
    for (const auto& entry : log->Entries()) {
      if (entry.find("gNMI value reads as None: it has no plain form") != std::string::npos &&
          entry.find("/" + path + "\"") != std::string::npos) {
        ++warnings;
      }
    }
    EXPECT_EQ(warnings, 1u) << c.value;  // once per path, though sent twice
  }
  // The log holds exactly one warning per left-out case and nothing else.
  EXPECT_EQ(log->Entries().size(), left_out);  // and nothing else
}

// After a stream of changes fails its values are unknown until it is
// synchronised again; then those the target did not send again are gone.
// A sampling stream's values are left as they are: its silence holds them.
TEST_F(StateTest, ValuesOfAFailedStreamOfChangesAreStaleUntilItsNextSync) {
  auto published = [&](std::string_view path) {
    tree::ScriptText out;
    return state.Select(path, false, out);
  };
  // Debug level is needed for the expired-values message that is checked at the end, and it is
  // reset on the last line.
  logger::SetGlobalLevel(logger::Level::Debug);
  ::gnmi::SubscribeResponse sync;
  sync.set_sync_response(true);
  state.SendsOnlyChanges("changes", true);
  state.Update(Notification("if", {{"a", Uint(1)}, {"b", Uint(1)}, {"l[k=x]/v", Uint(1)}}),
               "changes");
  state.Update(sync, "changes");
  state.Update(Notification("sampled", {{"c", Uint(1)}}), "samples");
  ASSERT_EQ(published("if"), tree::kStanding);

  // A failed sampling stream leaves both its own and other values as they were.
  state.StreamFailed("samples");
  EXPECT_EQ(published("sampled/c"), 1u);
  EXPECT_EQ(published("if"), tree::kStanding);
  state.StreamFailed("changes");
  // A second failure of the same stream changes nothing further.
  state.StreamFailed("changes");
  EXPECT_EQ(published("if/a"), tree::kStale);
  // Staleness shows on every ancestor, up to the whole tree.
  EXPECT_EQ(published("if"), tree::kStale);
  EXPECT_EQ(published(""), tree::kStale);
  EXPECT_EQ(published("sampled/c"), 1u);
  EXPECT_EQ(SelectText(state, "if/a"), "1u");  // still readable, as the inspect page shows it

  // Resubscribed: the target sends its state again, then a sync response.
  state.Update(Notification("if", {{"a", Uint(2)}}), "changes");
  EXPECT_EQ(published("if/a"), tree::kStanding);
  // a is current again, but b and l[k=x] have not been resent, so "if" stays stale.
  EXPECT_EQ(published("if"), tree::kStale);
  state.Update(sync, "changes");
  // The sync removes b and l[k=x], the values not resent since the failure, so "if" is current
  // with only a.
  EXPECT_EQ(published("if"), tree::kStanding);
  EXPECT_EQ(SelectText(state, "if"), R"({"a":2u})");
  EXPECT_EQ(SelectText(state, ""), R"({"if":{"a":2u},"sampled":{"c":1u}})");
  // A sync response with no failure before it removes nothing.
  state.Update(sync, "changes");
  EXPECT_EQ(SelectText(state, "if"), R"({"a":2u})");
  EXPECT_TRUE(log->Contains("values of a failed stream of changes are unknown"));
  logger::SetGlobalLevel(logger::Level::Info);
}

TEST(InspectBuilderTest, PlainForms) {
  InspectBuilder out;
  out.BeginDict();
  out.Key("b");
  out.Bytes("hi");
  out.Key("l");
  out.BeginList();
  out.Float(1.5);
  out.Uint(18446744073709551615u);
  out.Bool(true);
  out.EndList();
  out.Key("b");
  out.String("again");
  out.EndDict();
  // The second "b" replaces the first, bytes show as text, and the largest uint keeps all its
  // digits.
  EXPECT_EQ(out.Result().dump(), R"({"b":"again","l":[1.5,18446744073709551615,true]})");
}

}  // namespace
}  // namespace zendor::gnmi
