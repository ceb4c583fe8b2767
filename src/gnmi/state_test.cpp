#include <gtest/gtest.h>

#include "gnmi/gnmi.pb.h"
#include "gnmi/inspect.h"
#include "gnmi/state.h"
#include "gnmi/tree/testing/script_text.h"
#include "kit/metrics/manager.h"
#include "lib/gnmi/path.h"

// Decimal values are recorded by some targets although deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zendor::gnmi {
namespace {

::gnmi::SubscribeResponse Notification(std::string_view prefix,
                                       std::vector<std::pair<std::string, ::gnmi::TypedValue>> updates) {
  ::gnmi::SubscribeResponse response;
  ::gnmi::Notification& notification = *response.mutable_update();
  EXPECT_FALSE(gnmilib::ParsePath(prefix, *notification.mutable_prefix()));
  for (auto& [path, value] : updates) {
    ::gnmi::Update& update = *notification.add_update();
    EXPECT_FALSE(gnmilib::ParsePath(path, *update.mutable_path()));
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
  State state{set};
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

  EXPECT_EQ(set->GnmiUpdatesReceived.Value(), 2);
  EXPECT_EQ(set->GnmiPathsReceived.Value(), 5);
  EXPECT_EQ(SelectText(state, "/interfaces/interface[name=eth0]/state/counters/in-octets"), "5u");
  EXPECT_EQ(SelectText(state, "interfaces//interface/state/counters/in-octets/"), "[5u,7u]");
  EXPECT_EQ(SelectText(state, "interfaces/interface[name=eth0]/state/ratio"), "None");
  EXPECT_EQ(SelectText(state, "tags"), "[\"x\",-2]");
  EXPECT_EQ(SelectText(state, "no-value"), "None");
  EXPECT_EQ(SelectText(state, "interfaces/interface[name=a/b]"), "None");
  EXPECT_EQ(SelectText(state, "/"),
            "{\"interfaces\":{\"interface\":[{\"state\":{\"counters\":{\"in-octets\":5u},"
            "\"ratio\":None},\"name\":\"eth0\"},{\"state\":{\"counters\":{\"in-octets\":7u}},"
            "\"name\":\"eth1\"}]},\"tags\":[\"x\",-2]}");
  EXPECT_NE(SelectText(state, "tags", true).find("struct(value=[\"x\",-2],collection_time=\"20"),
            std::string::npos);

  InspectBuilder inspect;
  state.Select("", true, inspect);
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
  EXPECT_EQ(published(""), 0u);
  state.Update(Notification("", {{"a", Uint(1)}, {"b", Uint(1)}}), "sampled");
  ::gnmi::SubscribeResponse sync;
  sync.set_sync_response(true);
  state.Update(sync, "sampled");
  state.Update(Notification("", {{"a", Uint(2)}}), "sampled");
  EXPECT_EQ(published("a"), 2u);
  EXPECT_EQ(published("b"), 1u);
  EXPECT_EQ(published("/"), 2u);
  EXPECT_EQ(published("missing"), 0u);

  state.SendsOnlyChanges("changes", true);
  state.Update(Notification("", {{"c", Uint(3)}}), "changes");
  EXPECT_EQ(published("c"), tree::kStanding);
  EXPECT_EQ(published(""), tree::kStanding);
  EXPECT_EQ(published("a"), 2u);
  state.SendsOnlyChanges("changes", false);
  state.Update(Notification("", {{"c", Uint(4)}}), "changes");
  EXPECT_EQ(published("c"), 3u);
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
  EXPECT_EQ(out.Result().dump(), R"({"b":"again","l":[1.5,18446744073709551615,true]})");
}

}  // namespace
}  // namespace zendor::gnmi
