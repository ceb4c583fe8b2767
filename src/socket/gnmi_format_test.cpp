/*
 * Checks FormatSubscribeResponse and the enumeration name helpers against exact expected text. One
 * builder makes an update with a keyed prefix, a JSON leaf, a bool leaf and a delete. Each
 * format's output is compared in full, or for the protocol-buffer forms probed for one telling
 * feature. A bare sync response and a value that fails to parse cover the empty and failing
 * results.
 */
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gnmi/gnmi.pb.h"
#include "socket/gnmi_format.h"

namespace zendor::socket {
namespace {

// An update of two leaves under a keyed prefix, one of them JSON.
::gnmi::SubscribeResponse Update() {
  ::gnmi::SubscribeResponse response;
  auto* notification = response.mutable_update();
  notification->set_timestamp(1700000000000000001);
  // The keys are set name first, but every expected prefix shows index first, so a prefix
  // element's keys come out in sorted order, not insertion order.
  auto* elem = notification->mutable_prefix()->add_elem();
  elem->set_name("interface");
  (*elem->mutable_key())["name"] = "eth0";
  (*elem->mutable_key())["index"] = "1";
  auto* counters = notification->add_update();
  counters->mutable_path()->add_elem()->set_name("counters");
  counters->mutable_val()->set_json_ietf_val(R"({"in":7,"out":[1,2]})");
  auto* up = notification->add_update();
  up->mutable_path()->add_elem()->set_name("up");
  up->mutable_val()->set_bool_val(true);
  // The delete appears in the json and event forms but not in flat, which lists only the leaves of
  // updates.
  notification->add_delete_()->add_elem()->set_name("old");
  return response;
}

TEST(GnmiFormatTest, EachFormatIsOneLineOfItsKind) {
  const struct {
    std::string format;
    std::string want;
  } cases[] = {
      {"json",
       R"({"timestamp":1700000000000000001,"time":"2023-11-14T22:13:20.000000001Z",)"
       R"("prefix":"interface[index=1][name=eth0]","updates":[)"
       R"({"Path":"counters","values":{"counters":{"in":7,"out":[1,2]}}},)"
       R"({"Path":"up","values":{"up":true}}],"deletes":["old"]})"},
      {"flat",
       "interface[index=1][name=eth0]/counters/in: 7\n"
       "interface[index=1][name=eth0]/counters/out[0]: 1\n"
       "interface[index=1][name=eth0]/counters/out[1]: 2\n"
       "interface[index=1][name=eth0]/up: true\n"},
      {"event",
       R"([{"name":"default","timestamp":1700000000000000001,)"
       R"("tags":{"interface_index":"1","interface_name":"eth0"},)"
       R"("values":{"/interface/counters":{"in":7,"out":[1,2]},"/interface/up":true},)"
       R"("deletes":["interface[index=1][name=eth0]/old"]}])"},
  };
  // Flat follows the JSON leaf down to its scalars: {"in":7,"out":[1,2]} under counters becomes
  // counters/in, counters/out[0] and counters/out[1], each on its own line after the full prefix.
  // Event instead keys values by the prefix's element names without keys, and moves those keys
  // into tags as interface_index and interface_name.
  for (const auto& c : cases) {
    auto text = FormatSubscribeResponse(Update(), c.format);
    ASSERT_TRUE(text) << c.format << ": " << text.error();
    EXPECT_EQ(*text, c.want) << c.format;
  }

  auto protojson = FormatSubscribeResponse(Update(), "protojson");
  ASSERT_TRUE(protojson);
  // In protojson the 64-bit timestamp comes back as a JSON string, not a number.
  EXPECT_EQ(nlohmann::json::parse(*protojson)["update"]["timestamp"], "1700000000000000001");
  auto prototext = FormatSubscribeResponse(Update(), "prototext");
  ASSERT_TRUE(prototext);
  EXPECT_EQ(prototext->find('\n'), std::string::npos) << *prototext;
  EXPECT_NE(prototext->find("bool_val: true"), std::string::npos) << *prototext;

  // A sync response shows only in the JSON form.
  ::gnmi::SubscribeResponse sync;
  sync.set_sync_response(true);
  EXPECT_EQ(FormatSubscribeResponse(sync, "json").value(), R"({"sync-response":true})");
  EXPECT_EQ(FormatSubscribeResponse(sync, "event").value(), "");
  EXPECT_EQ(FormatSubscribeResponse(sync, "flat").value(), "");
}

TEST(GnmiFormatTest, AValueThatIsNoJsonFailsTheFormat) {
  ::gnmi::SubscribeResponse response;
  // json_val holds text that is not JSON; the json form must parse it, so the whole format fails
  // and the message quotes the raw value.
  response.mutable_update()->add_update()->mutable_val()->set_json_val("{not json");
  auto text = FormatSubscribeResponse(response, "json");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "invalid JSON value {not json");
}

TEST(GnmiFormatTest, EnumerationsPickNames) {
  // 0, 3 and an unnamed value such as 9 all fall back to PROTO.
  const std::pair<int, std::string> encodings[] = {{0, "PROTO"}, {1, "JSON"},  {2, "BYTES"},
                                                   {3, "PROTO"}, {4, "ASCII"}, {5, "JSON_IETF"},
                                                   {9, "PROTO"}};
  for (const auto& [value, name] : encodings) EXPECT_EQ(GnmiEncodingName(value), name) << value;
  // Both 0 and 1 name json.
  const std::pair<int, std::string> formats[] = {{0, "json"},  {1, "json"},      {2, "protojson"},
                                                 {3, "prototext"}, {4, "event"}, {5, "proto"},
                                                 {6, "flat"}};
  for (const auto& [value, name] : formats) EXPECT_EQ(GnmiFormatName(value), name) << value;
}

}  // namespace
}  // namespace zendor::socket
