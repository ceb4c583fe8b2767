/*
 * Tests path rendering, path parsing, subscription checks, request building and the every-sample
 * rule. They build gNMI messages directly and compare rendered strings, enum values and error
 * messages exactly, so any change to wording or ordering in the subscription code shows up here.
 */
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "gnmi/gnmi.pb.h"
#include "gnmi/subscription.h"
#include "lib/gnmi/path.h"

namespace zendor::gnmi {
namespace {

using namespace std::chrono_literals;

TEST(PathToStringTest, KeysSortedEmptyNamesLeftOut) {
  ::gnmi::Path path;
  // The origin is set to show that PathToString leaves it out.
  path.set_origin("openconfig");
  path.add_elem()->set_name("interfaces");
  auto* interface = path.add_elem();
  interface->set_name("interface");
  (*interface->mutable_key())["name"] = "eth0";
  (*interface->mutable_key())["a"] = "1";
  // This element has no name and no keys; it must disappear without leaving "//".
  path.add_elem();
  path.add_elem()->set_name("state");
  EXPECT_EQ(PathToString(&path), "interfaces/interface[a=1,name=eth0]/state");
  EXPECT_EQ(PathToString(nullptr), "");
}

TEST(ParsePathTest, ElementsKeysOriginAndErrors) {
  ::gnmi::Path path;
  // ParsePath returns a falsy error on success. The origin comes before ":/", a "/" inside a key
  // value does not split the path, and "\\]" puts a bracket into the value, which PathToString
  // then writes unescaped as "x=]]".
  ASSERT_FALSE(gnmilib::ParsePath("oc:/a/b[k=v/1][x=\\]]/c", path));
  EXPECT_EQ(path.origin(), "oc");
  ASSERT_EQ(path.elem_size(), 3);
  EXPECT_EQ(path.elem(1).key().at("k"), "v/1");
  EXPECT_EQ(path.elem(1).key().at("x"), "]");
  EXPECT_EQ(PathToString(&path), "a/b[k=v/1,x=]]/c");
  // An unclosed key, a stray ']', a key without '=' and nested brackets must each fail.
  for (std::string_view bad : {"a/b[k=v", "a/b]", "a/b[k]", "a[[k=v]]"}) {
    ::gnmi::Path ignored;
    EXPECT_TRUE(gnmilib::ParsePath(bad, ignored)) << bad;
  }
}

TEST(SubscriptionTest, OptionsAndRequests) {
  // Empty extras leave SampleInterval at zero, which SAMPLE mode rejects.
  Subscription sample{"s", "/a/b", "SAMPLE", {}};
  EXPECT_EQ(sample.Options().error().Message(),
            "can't have sample interval of zero for subscription to /a/b");
  sample.Extra = {.SampleInterval = 10s, .HeartbeatInterval = 1min, .SuppressRedundant = true};
  auto request = NewStreamRequest(sample.Options().value());
  ASSERT_TRUE(request);
  const ::gnmi::SubscriptionList& list = (*request)->subscribe();
  EXPECT_EQ(list.mode(), ::gnmi::SubscriptionList::STREAM);
  EXPECT_EQ(list.encoding(), ::gnmi::PROTO);
  EXPECT_EQ(list.subscription(0).mode(), ::gnmi::SAMPLE);
  // 10s and 1min arrive as nanosecond counts.
  EXPECT_EQ(list.subscription(0).sample_interval(), 10'000'000'000u);
  EXPECT_EQ(list.subscription(0).heartbeat_interval(), 60'000'000'000u);
  EXPECT_TRUE(list.subscription(0).suppress_redundant());

  Subscription on_change{"c", "/a", "ON_CHANGE", {}};
  EXPECT_EQ(NewStreamRequest(on_change.Options().value()).value()->subscribe().subscription(0).mode(),
            ::gnmi::ON_CHANGE);
  // Options() accepts an empty mode; only NewStreamRequest rejects it, quoting the empty string.
  Subscription no_mode{"n", "/a", "", {}};
  EXPECT_EQ(NewStreamRequest(no_mode.Options().value()).error().Message(),
            "invalid subscription mode \"\"");

  auto once = NewOnceRequest("/a/b", "json_ietf");
  ASSERT_TRUE(once);
  EXPECT_EQ((*once)->subscribe().mode(), ::gnmi::SubscriptionList::ONCE);
  EXPECT_EQ((*once)->subscribe().encoding(), ::gnmi::JSON_IETF);
  // The error quotes the encoding exactly as it was passed.
  EXPECT_EQ(NewOnceRequest("/a", "xml").error().Message(), "invalid encoding \"xml\"");
}

// Silence means a lost sample only where the target sends every sample.
TEST(SubscriptionTest, SendsEverySampleOnlyInSampleModeWithoutSuppression) {
  // Each case pairs a mode and a suppression flag with the expected answer; the lowercase and
  // hyphenated spellings test the normalisation, and TARGET_DEFINED must give false.
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      {"SAMPLE", false, true},      {"sample", false, true},     {"SAMPLE", true, false},
      {"ON_CHANGE", false, false},  {"on-change", false, false}, {"TARGET_DEFINED", false, false},
  };
  for (const auto& [mode, suppress, want] : cases) {
    Subscription subscription{"s", "/a", mode, {.SampleInterval = 10s, .SuppressRedundant = suppress}};
    EXPECT_EQ(subscription.SendsEverySample(), want) << mode << " suppress " << suppress;
  }
}

}  // namespace
}  // namespace zendor::gnmi
